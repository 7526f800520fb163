# Sourced by the fixture scripts beside it: fixture_stop DIR PIDFILE ends the process whose id PIDFILE holds,
# waiting up to 5 s for it, then removes DIR.
fixture_stop() {
    local dir="$1" pidfile="$2"
    if [ -f "$pidfile" ]; then
        local pid
        pid="$(cat "$pidfile")"
        kill "$pid" 2>/dev/null || true
        for _ in $(seq 50); do
            kill -0 "$pid" 2>/dev/null || break
            sleep 0.1
        done
    fi
    rm -rf "$dir"
}
