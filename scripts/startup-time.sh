#!/usr/bin/env bash
# usage: scripts/startup-time.sh [runs]   (default 5)
# Start-up of the built application (build/release, or the build folder DRAVEL_BUILD_DIR names) from exec to its first presented frame, with software
# presentation, each run on a virtual display of its own (xvfb-run) and in fresh folders (HOME, XDG_*). Prints each
# run's time, the median, and the median run's log lines with their milliseconds since exec: the trace of the boot
# steps. The first frame is the log line "First frame presented".
set -euo pipefail
cd "$(dirname "$0")/.."
runs="${1:-5}"
build="${DRAVEL_BUILD_DIR:-build/release}"
app="$build/app/QIM Tandrel"
closer="$build/app/dravel-window-closer"
[ -x "$app" ] && [ -x "$closer" ] || { echo "build the Release tree first (./run.sh)" >&2; exit 1; }
work=$(mktemp -d "${TMPDIR:-/tmp}/dravel-startup-XXXXXX")
trap 'rm -rf "$work"' EXIT

# Milliseconds since local midnight of a "HH:MM:SS.mmm" clock.
to_ms() {
    awk -F'[:.]' '{ printf "%d\n", (($1 * 60 + $2) * 60 + $3) * 1000 + substr($4, 1, 3) }' <<< "$1"
}

# One run in folder $1: writes its start clock to $1/start and leaves its log in $1/state.
one_run() {
    local dir="$1"
    export HOME="$dir/home" XDG_DATA_HOME="$dir/data" XDG_STATE_HOME="$dir/state" XDG_CACHE_HOME="$dir/cache"
    export XDG_CONFIG_HOME="$dir/config" XDG_RUNTIME_DIR="$dir/run"
    mkdir -p "$HOME" "$XDG_RUNTIME_DIR" "$XDG_DATA_HOME/QIM Tandrel/Settings"
    chmod 700 "$XDG_RUNTIME_DIR"
    : > "$XDG_DATA_HOME/QIM Tandrel/Settings/no_opengl.txt"
    xvfb-run -a -s "-screen 0 1280x1024x24 -noreset" bash -c '
        dir="$1"; app="$2"; closer="$3"
        "$closer" prepare
        date +%H:%M:%S.%N > "$dir/start"
        "$app" & pid=$!
        for _ in $(seq 300); do
            grep -qs "First frame presented" "$dir/state/Logs/"*/*.txt && break
            sleep 0.1
        done
        kill "$pid" 2>/dev/null || true
        wait "$pid" 2>/dev/null || true' _ "$dir" "$app" "$closer" > "$dir/out.log" 2>&1
}

declare -a times
for r in $(seq "$runs"); do
    dir="$work/run$r"
    mkdir -p "$dir"
    one_run "$dir"
    log=$(ls "$dir/state/Logs/"*/*.txt)
    start=$(to_ms "$(cat "$dir/start")")
    frame=$(grep -m1 "First frame presented" "$log" | cut -d' ' -f1) || { echo "run $r: no frame" >&2; exit 1; }
    times[r]=$(($(to_ms "$frame") - start))
    echo "run $r: ${times[r]} ms"
done

median_run=$(for r in "${!times[@]}"; do echo "${times[r]} $r"; done | sort -n | awk -v n="$runs" 'NR == int((n + 1) / 2) { print $2 }')
echo "median of $runs: ${times[median_run]} ms (run $median_run)"
echo "trace of run $median_run (ms since exec):"
start=$(to_ms "$(cat "$work/run$median_run/start")")
while IFS= read -r line; do
    clock=${line%% *}
    [[ "$clock" =~ ^[0-9]{2}:[0-9]{2}:[0-9]{2}\.[0-9]{3}$ ]] || continue
    printf '%6d  %s\n' $(($(to_ms "$clock") - start)) "${line#* }"
done < "$(ls "$work/run$median_run/state/Logs/"*/*.txt)"
