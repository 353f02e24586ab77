#!/usr/bin/env bash
# Runs a command in a virtual X server of its own, as a desktop would have it.
#
#   scripts/with-xvfb.sh [-s "SERVER ARGS"] COMMAND [ARG...]
#
# Runs side by side never meet on one display (two "xvfb-run -a" starting
# together can), and the command starts once the server takes clients. First
# the window-manager atoms every desktop has are made: JUCE looks some up
# without making them, and a window property set with a missing one is an X
# error that can end the program. The server keeps them (-noreset: it would
# forget them whenever its last client goes). DISPLAY and QOR_XVFB_PID (the
# server) are set for the command; the server goes when it ends. Exits with
# the command's status.
set -euo pipefail

server_args=(-screen 0 1280x1024x24)
if [ "${1:-}" = -s ]; then
    read -r -a server_args <<< "$2"
    shift 2
fi
[ $# -ge 1 ] || { sed -n '4,4p' "$0" | sed 's/^# \{0,1\}//' >&2; exit 2; }

work="$(mktemp -d /tmp/qor-xvfb.XXXXXX)"
server=""
cleanup() {
    if [ -n "$server" ]; then
        kill "$server" 2>/dev/null || true
        wait "$server" 2>/dev/null || true
    fi
    rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

# A display of its own: the server takes a number only if no other server
# holds it (its lock is atomic), and says so once it takes clients; a number
# taken meanwhile is passed over. Numbers from 100 on, clear of a desktop's
# (JUCE falls back to :0 where DISPLAY is unset, so tests without a display
# must not find one there).
number=""
for offset in $(seq 0 299); do
    candidate=$(( 100 + ($$ + offset) % 300 ))
    rm -f "$work/display"
    mkfifo "$work/display"
    Xvfb ":$candidate" -displayfd 3 -nolisten tcp -noreset "${server_args[@]}" 3> "$work/display" > "$work/server.log" 2>&1 &
    server=$!
    # Blocks until the server writes its number, or ends without one.
    if read -r number < "$work/display" && [ -n "$number" ]; then
        break
    fi
    wait "$server" 2>/dev/null || true
    server="" number=""
done
if [ -z "$number" ]; then
    echo "with-xvfb: no X server could start:" >&2
    cat "$work/server.log" >&2
    exit 1
fi
export DISPLAY=":$number" QOR_XVFB_PID="$server"

python3 - <<'PY'
import ctypes
x11 = ctypes.CDLL("libX11.so.6")
x11.XOpenDisplay.restype = ctypes.c_void_p
display = ctypes.c_void_p(x11.XOpenDisplay(None))
for name in ("WM_PROTOCOLS", "WM_TAKE_FOCUS", "WM_DELETE_WINDOW", "WM_CHANGE_STATE", "WM_STATE", "_NET_WM_PING",
             "_NET_WM_WINDOW_TYPE", "_NET_WM_WINDOW_TYPE_NORMAL", "_NET_WM_STATE", "_NET_WM_STATE_HIDDEN"):
    x11.XInternAtom(display, name.encode(), 0)
x11.XCloseDisplay(display)
PY

status=0
"$@" || status=$?
exit "$status"
