#!/usr/bin/env bash
# usage: tests/support/websocket-peer-fixture.sh start|stop DIR
# The python3-websockets echo peer (websocket-peer.py beside this script) on a free port of 127.0.0.1, for the
# websocket client's interoperability tests. "start" writes the port to DIR/port once the peer accepts
# connections; "stop" ends it and removes DIR.
set -euo pipefail
command="${1:?usage: websocket-peer-fixture.sh start|stop DIR}"
T="${2:?usage: websocket-peer-fixture.sh start|stop DIR}"
here="$(cd "$(dirname "$0")" && pwd)"

source "$(dirname "$0")/fixture-process.sh"
stop() {
    fixture_stop "$T" "$T/peer.pid"
}

case "$command" in
start)
    stop
    mkdir -p "$T"
    port="$(/usr/bin/python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')"
    # Its own session and no inherited output, so that ctest does not wait for it.
    setsid /usr/bin/python3 "$here/websocket-peer.py" "$port" > "$T/peer.out" 2>&1 < /dev/null &
    echo $! > "$T/peer.pid"
    for _ in $(seq 100); do
        if /usr/bin/python3 -c "import socket; socket.create_connection(('127.0.0.1', $port), 1).close()" 2>/dev/null; then
            echo "$port" > "$T/port"
            exit 0
        fi
        sleep 0.1
    done
    cat "$T/peer.out" >&2 || true
    echo "the websocket peer did not start" >&2
    exit 1
    ;;
stop)
    stop
    ;;
*)
    echo "usage: websocket-peer-fixture.sh start|stop DIR" >&2
    exit 2
    ;;
esac
