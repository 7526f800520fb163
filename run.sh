#!/usr/bin/env bash
# Installs what is missing, builds the Release configuration and starts the application. With a display the
# window opens there; without one the application runs on a virtual display and its first screen is saved as
# build/run/first-screen.png (scripts/first-screen.sh).
set -euo pipefail
cd "$(dirname "$0")"
source scripts/common.sh
./scripts/install-deps.sh
dravel_build build/release -DCMAKE_BUILD_TYPE=Release -DDRAVEL_BUILD_TESTS=OFF

if [ -n "${DISPLAY:-}" ]; then
    exec "build/release/app/QIM Tandrel" "$@"
fi
exec xvfb-run -a -s "-screen 0 1280x1024x24 -noreset" scripts/first-screen.sh "$@"
