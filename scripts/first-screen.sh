#!/usr/bin/env bash
# Runs the built application on the current (virtual) display, saves its first screen as
# build/run/first-screen.png, closes the window as a window manager would and prints where the picture is.
# ./run.sh calls it under xvfb-run when there is no display (with -noreset: the display keeps the atoms that
# "prepare" makes).
set -euo pipefail
cd "$(dirname "$0")/.."
app="build/release/app/QIM Tandrel"
closer=build/release/app/dravel-window-closer
mkdir -p build/run

# Without a window manager the close protocol's atoms must exist before the application starts.
"$closer" prepare
"$app" "$@" &
pid=$!
if ! window=$("$closer" wait "QIM Tandrel" 30); then
    echo "QIM Tandrel: no window appeared within 30 s" >&2
    kill "$pid" 2>/dev/null || true
    exit 1
fi
# The first screen is painted some time after the window is mapped, later on a busy machine: take pictures until
# the area below the title bar holds more than one colour (30 s at most).
# xwd cannot read a window whose OpenGL child has its own colormap; ImageMagick's import can.
for _ in $(seq 30); do
    sleep 1
    import -window "$window" build/run/first-screen.png
    colours=$(convert build/run/first-screen.png -crop 100%x90%+0+40 +repage -format %k info:)
    [ "$colours" -gt 1 ] && break
done
"$closer" close "$window"
status=0
wait "$pid" || status=$?
echo "QIM Tandrel's first screen: build/run/first-screen.png"
exit "$status"
