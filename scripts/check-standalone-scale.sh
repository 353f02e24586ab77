#!/usr/bin/env bash
# Opens the Standalone on a desktop whose scaling factor is 2 (XSETTINGS
# Gdk/WindowScalingFactor, served by xsettingsd in a virtual X server) and
# checks that its editor is drawn at 2x: a 2120 x 800 editor, sharper than the
# 1x picture enlarged, nothing cut off (window-check-lib.sh).
#
#   scripts/check-standalone-scale.sh STANDALONE QOR_DIREV [OUT_DIR]
#
# JUCE 7 reads the desktop's scale only on screens it finds through XRandR,
# and looks for them only when the root window carries _NET_WORKAREA, which
# every desktop's window manager sets; a bare Xvfb has no window manager, so
# the check sets it, as one would. Exit 0 pass, 1 fail, 77 skipped (no X tools).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
source "$here/window-check-lib.sh"
scale=2

if [ "${1:-}" = "--inside-x" ]; then
    standalone=$2 out=$3
    printf 'Gdk/WindowScalingFactor %d\n' "$scale" > "$out/xsettingsd.conf"
    xsettingsd -c "$out/xsettingsd.conf" > "$out/xsettingsd.log" 2>&1 &
    xsd=$!
    home=$(mktemp -d)
    pid=""
    trap 'for p in $pid $xsd; do kill $p 2>/dev/null || true; wait $p 2>/dev/null || true; done; rm -rf "$home"' EXIT
    # xsettingsd owns the XSETTINGS selection once it answers; wait for that.
    for _ in $(seq 1 100); do
        xprop -root _XSETTINGS_SETTINGS > /dev/null 2>&1 && break
        kill -0 $xsd 2>/dev/null || { cat "$out/xsettingsd.log" >&2; exit 1; }
        sleep 0.1
    done
    read -r W H < <(xwininfo -root | awk '/Width:/ { w = $2 } /Height:/ { h = $2 } END { print w, h }')
    xprop -root -f _NET_WORKAREA 32c -set _NET_WORKAREA "0, 0, $W, $H"
    HOME=$home "$standalone" > "$out/standalone.log" 2>&1 &
    pid=$!
    win=$(wait_for_window "QOR DIREV" "$pid" "$out/standalone.log")
    grab_window "$win" "$out/window.png"
    exit 0
fi

if [ $# -lt 2 ]; then
    echo "usage: $0 STANDALONE QOR_DIREV [OUT_DIR]" >&2
    exit 2
fi
standalone=$1 tool=$2 out=${3:-}
need_tools Xvfb xwininfo xwd xprop xsettingsd convert compare identify
[ -x "$standalone" ] || { echo "FAIL: no Standalone executable at $standalone"; exit 1; }
[ -x "$tool" ] || { echo "FAIL: no qor-direv at $tool"; exit 1; }

if [ -z "$out" ]; then
    out=$(mktemp -d /tmp/qor-scale-check.XXXXXX)
    trap 'rm -rf "$out"' EXIT
fi
mkdir -p "$out"

if ! "$here/with-xvfb.sh" -s "-screen 0 2560x1200x24" "$0" --inside-x "$standalone" "$out"; then
    echo "FAIL: could not capture the Standalone window"
    exit 1
fi
echo "Standalone on a desktop scaled ${scale}x (its title and notice bars above the editor)"
check_editor_at_scale "$out/window.png" "$tool" "$scale" "$out"
