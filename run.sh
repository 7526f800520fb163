#!/usr/bin/env bash
# Installs what is missing, builds the Release configuration and starts the application.
set -euo pipefail
cd "$(dirname "$0")"
source scripts/common.sh
./scripts/install-deps.sh
dravel_build build/release -DCMAKE_BUILD_TYPE=Release -DDRAVEL_BUILD_TESTS=OFF

app="build/release/app/QIM Tandrel"
if [ -x "$app" ]; then
    exec "$app" "$@"
fi
echo "QIM Tandrel: the application is not built yet; the framework libraries and benchmarks are built in build/release."
