#!/usr/bin/env bash
# Opens the Standalone build in a virtual X server, waits for its window,
# screenshots it and checks that it holds the 1060 x 400 editor, drawn as the
# off-screen render draws it, and is not blank; then clicks BYPASS with a real
# pointer event (xdotool, when installed) and checks that the button lights.
#
#   scripts/check-standalone-window.sh STANDALONE QOR_DIREV [OUT_DIR]
#
# STANDALONE is the built Standalone executable, QOR_DIREV the qor-direv tool
# (for the off-screen reference picture). OUT_DIR keeps the pictures
# (default: a temporary folder). Exit 0 pass, 1 fail, 77 skipped (no X tools).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
source "$here/window-check-lib.sh"

if [ "${1:-}" = "--inside-x" ]; then
    # Second stage, inside the X server.
    standalone=$2 out=$3
    home=$(mktemp -d)              # the app's settings file goes here, not in ~
    HOME=$home "$standalone" >"$out/standalone.log" 2>&1 &
    pid=$!
    trap 'kill $pid 2>/dev/null || true; wait $pid 2>/dev/null || true; rm -rf "$home"' EXIT
    win=$(wait_for_window "QOR DIREV" "$pid" "$out/standalone.log")
    grab_window "$win" "$out/window.png"

    # A real click on BYPASS, through the X server's input path. The editor
    # sits at the bottom of the window inside a 1 px frame; the button's
    # centre (998, 46) leaves room for a pixel or two either way.
    if command -v xdotool >/dev/null 2>&1; then
        geometry=$(xwininfo -id "$win")
        wx=$(awk '/Absolute upper-left X/ { print $NF }' <<<"$geometry")
        wy=$(awk '/Absolute upper-left Y/ { print $NF }' <<<"$geometry")
        wh=$(awk '/Height:/ { print $NF }' <<<"$geometry")
        xdotool mousemove $((wx + 1 + 998)) $((wy + wh - 1 - 400 + 46)) click 1
        grab_window "$win" "$out/window-bypassed.png" "$out/window.png"
    fi
    exit 0
fi

if [ $# -lt 2 ]; then
    echo "usage: $0 STANDALONE QOR_DIREV [OUT_DIR]" >&2
    exit 2
fi
standalone=$1 tool=$2 out=${3:-}

need_tools Xvfb xwininfo xwd convert compare identify
[ -x "$standalone" ] || { echo "FAIL: no Standalone executable at $standalone"; exit 1; }
[ -x "$tool" ] || { echo "FAIL: no qor-direv at $tool"; exit 1; }

if [ -z "$out" ]; then
    out=$(mktemp -d /tmp/qor-window-check.XXXXXX)
    trap 'rm -rf "$out"' EXIT
fi
mkdir -p "$out"

if ! "$here/with-xvfb.sh" -s "-screen 0 1280x800x24" "$0" --inside-x "$standalone" "$out"; then
    echo "FAIL: could not capture the Standalone window"
    exit 1
fi

echo "Standalone (its own title and notice bars above the editor)"
check_editor_in_window "$out/window.png" "$tool" "$out"

if [ ! -f "$out/window-bypassed.png" ]; then
    echo "click check skipped: xdotool is not installed"
    exit 0
fi

# The left end of the button, clear of its text: the panel colour before the
# click, the gold accent after it.
before=$(average_colour "$out/window.png" $((CONTENT_X + 962)) $((CONTENT_Y + 36)) 8 20)
after=$(average_colour "$out/window-bypassed.png" $((CONTENT_X + 962)) $((CONTENT_Y + 36)) 8 20)
echo "BYPASS button before the click: rgb($before), after: rgb($after)"
read -r r g b <<<"$before"
if [ "$r" -gt 60 ] || [ "$g" -gt 60 ] || [ "$b" -gt 60 ]; then
    echo "FAIL: BYPASS does not start off (dark)"
    exit 1
fi
read -r r g b <<<"$after"
if [ "$r" -lt 180 ] || [ "$g" -lt 130 ] || [ "$b" -gt 130 ]; then
    echo "FAIL: clicking BYPASS in the window did not light it"
    exit 1
fi
echo "PASS: a click in the window switches BYPASS on"
