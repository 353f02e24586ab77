#!/usr/bin/env bash
# The preset box with a real pointer: opens the Standalone in a virtual X
# server, clicks the preset box and, in the menu that opens, the item the box
# already shows ("Master Glue", program 0, while the knobs are at their
# defaults). Choosing it must apply it: the knobs and their value boxes move.
#
#   scripts/check-preset-menu.sh STANDALONE [OUT_DIR]
#
# Exit 0 pass, 1 fail, 77 skipped (no X tools or xdotool).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
source "$here/window-check-lib.sh"

# Top-level windows, one "id x y w h" per line.
windows() {
    xwininfo -root -children | awk '/^ +0x/ { print $1 }' | while read -r id; do
        xwininfo -id "$id" 2>/dev/null | awk -v id="$id" '
            /Absolute upper-left X/ { x = $NF } /Absolute upper-left Y/ { y = $NF }
            /Width:/ { w = $NF } /Height:/ { h = $NF } /Map State: IsViewable/ { v = 1 }
            END { if (v) print id, x, y, w, h }'
    done
}

if [ "${1:-}" = "--inside-x" ]; then
    standalone=$2 out=$3
    home=$(mktemp -d)
    HOME=$home "$standalone" >"$out/standalone.log" 2>&1 &
    pid=$!
    trap 'kill $pid 2>/dev/null || true; wait $pid 2>/dev/null || true; rm -rf "$home"' EXIT
    win=$(wait_for_window "QOR DIREV" "$pid" "$out/standalone.log")
    grab_window "$win" "$out/before.png"
    windows > "$out/windows-before"

    # The box's centre in the editor is (889, 46); the editor sits at the
    # bottom of the window inside a 1 px frame.
    read -r _ wx wy _ wh < <(grep "^$win " "$out/windows-before")
    xdotool mousemove $((wx + 1 + 889)) $((wy + wh - 1 - 400 + 46)) click 1

    # The menu is a window of its own; wait for it (a safety bound of 10 s).
    menu=""
    for _ in $(seq 1 100); do
        menu=$(windows | grep -vxFf "$out/windows-before" | awk '$4 >= 100 && $5 >= 50' | head -1 || true)
        [ -n "$menu" ] && break
        sleep 0.1
    done
    [ -n "$menu" ] || { echo "FAIL: no menu opened"; exit 1; }
    read -r mid mx my mw mh <<<"$menu"
    echo "menu: ${mw} x ${mh} at +${mx}+${my}"
    xwd -silent -id "$mid" | convert xwd:- "$out/menu.png"

    # Five items stacked; the first is the shown one. Paced like a hand: the
    # menu takes a press and release only on an item the pointer has moved
    # onto, a moment after it opened, with the button held long enough for
    # its pointer polling to see it down. On a busy machine that polling can
    # miss a press, so, like a hand, press again until the menu closes (a
    # safety bound of 20 presses).
    sleep 0.5
    xdotool mousemove $((mx + mw / 2)) $((my + mh / 10 + 2))
    sleep 0.2
    xdotool mousemove $((mx + mw / 2)) $((my + mh / 10))
    for _ in $(seq 1 20); do
        sleep 0.2
        xdotool mousedown 1
        sleep 0.15
        xdotool mouseup 1
        for _ in $(seq 1 20); do
            windows | grep -q "^$mid " || break 2
            sleep 0.1
        done
    done
    if windows | grep -q "^$mid "; then echo "FAIL: the menu did not close"; exit 1; fi
    # What the window shows once it has changed from before the choice.
    grab_window "$win" "$out/after.png" "$out/before.png"
    exit 0
fi

if [ $# -lt 1 ]; then
    echo "usage: $0 STANDALONE [OUT_DIR]" >&2
    exit 2
fi
standalone=$1 out=${2:-}
need_tools Xvfb xwininfo xwd convert compare identify xdotool
[ -x "$standalone" ] || { echo "FAIL: no Standalone executable at $standalone"; exit 1; }

if [ -z "$out" ]; then
    out=$(mktemp -d /tmp/qor-preset-menu.XXXXXX)
    trap 'rm -rf "$out"' EXIT
fi
mkdir -p "$out"

if ! "$here/with-xvfb.sh" -s "-screen 0 1280x800x24" "$0" --inside-x "$standalone" "$out"; then
    echo "FAIL: could not drive the preset menu"
    exit 1
fi

# The first five knobs with their value boxes, before and after the choice
# (the menu opened over the last ones; the meters move with the input).
read -r W H < <(identify -format "%w %h\n" "$out/before.png")
region="590x300+0+$((H - 400 + 88))"
convert "$out/before.png" -crop "$region" +repage "$out/knobs-before.png"
convert "$out/after.png"  -crop "$region" +repage "$out/knobs-after.png"
changed=$(compare -metric AE -fuzz 6% "$out/knobs-before.png" "$out/knobs-after.png" null: 2>&1 || true)
changed=${changed%% *}
echo "knob row: $changed pixels changed after choosing the shown item"
# Each of the five knobs moves between the defaults and "Master Glue".
if [ "$changed" -lt 1000 ]; then
    echo "FAIL: choosing the item the box shows did not apply it"
    exit 1
fi
echo "PASS"
