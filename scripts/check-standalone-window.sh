#!/usr/bin/env bash
# Opens the Standalone build in a virtual X server, waits for its window,
# screenshots it and checks that it holds the 1060 x 400 editor, drawn as the
# off-screen render draws it, and is not blank.
#
#   scripts/check-standalone-window.sh STANDALONE QOR_DIREV [OUT_DIR]
#
# STANDALONE is the built Standalone executable, QOR_DIREV the qor-direv tool
# (for the off-screen reference picture). OUT_DIR keeps the pictures
# (default: a temporary folder). Exit 0 pass, 1 fail, 77 skipped (no X tools).
set -euo pipefail

if [ $# -lt 2 ]; then
    echo "usage: $0 STANDALONE QOR_DIREV [OUT_DIR]" >&2
    exit 2
fi

standalone=$1
tool=$2
out=${3:-}

for t in xvfb-run xwininfo xwd convert compare identify; do
    if ! command -v "$t" >/dev/null 2>&1; then
        echo "SKIP: $t is not installed (scripts/install-deps.sh installs it)"
        exit 77
    fi
done

[ -x "$standalone" ] || { echo "FAIL: no Standalone executable at $standalone"; exit 1; }
[ -x "$tool" ] || { echo "FAIL: no qor-direv at $tool"; exit 1; }

if [ -z "$out" ]; then
    out=$(mktemp -d /tmp/qor-window-check.XXXXXX)
    trap 'rm -rf "$out"' EXIT
fi
mkdir -p "$out"

# Everything that needs the X server runs inside it.
inner=$(cat <<'INNER'
set -euo pipefail
standalone=$1 out=$2
home=$(mktemp -d)              # the app's settings file goes here, not in ~
HOME=$home "$standalone" >"$out/standalone.log" 2>&1 &
pid=$!
cleanup() { kill "$pid" 2>/dev/null || true; wait "$pid" 2>/dev/null || true; rm -rf "$home"; }
trap cleanup EXIT

win=""
for _ in $(seq 1 300); do       # up to 30 s for a cold start on a busy machine
    win=$(xwininfo -root -tree 2>/dev/null | awk '/"QOR DIREV"/ { print $1; exit }')
    if [ -n "$win" ] && xwininfo -id "$win" | grep -q "Map State: IsViewable"; then break; fi
    win=""
    kill -0 "$pid" 2>/dev/null || { echo "the Standalone exited early:"; cat "$out/standalone.log"; exit 1; }
    sleep 0.1
done
[ -n "$win" ] || { echo "no QOR DIREV window appeared"; exit 1; }

sleep 1.5                       # let the first paint land
xwininfo -id "$win" >"$out/window.txt"
xwd -silent -id "$win" | convert xwd:- "$out/window.png"
INNER
)

if ! xvfb-run -a -s "-screen 0 1280x800x24" bash -c "$inner" check "$standalone" "$out"; then
    echo "FAIL: could not capture the Standalone window"
    exit 1
fi

"$tool" screenshot "$out/reference.png" --force >/dev/null

read -r W H < <(identify -format "%w %h\n" "$out/window.png")
echo "window: ${W} x ${H} (editor plus the Standalone's title and notice bars)"

# The editor fills the window's width (a frame of at most 2 px a side) and
# sits at its bottom, under the Standalone's own bars.
if [ "$W" -lt 1060 ] || [ "$W" -gt 1064 ] || [ "$H" -lt 400 ]; then
    echo "FAIL: a ${W} x ${H} window cannot hold the 1060 x 400 editor"
    exit 1
fi

# Compare the left 950 columns (the meters differ: the reference has a level)
# with the off-screen render, over the few frame offsets that are possible.
convert "$out/reference.png" -crop 950x400+0+0 +repage "$out/reference-left.png"
best=""
bestAt=""
for dy in 0 1 2; do
    for dx in 0 1 2; do
        y=$((H - 400 - dy)); x=$dx
        [ "$y" -ge 0 ] || continue
        convert "$out/window.png" -crop "950x400+${x}+${y}" +repage "$out/content-left.png"
        diff=$(compare -metric AE -fuzz 6% "$out/content-left.png" "$out/reference-left.png" null: 2>&1 || true)
        diff=${diff%% *}
        if [ -z "$best" ] || [ "$diff" -lt "$best" ]; then best=$diff; bestAt="$x,$y"; fi
    done
done

x=${bestAt%,*}; y=${bestAt#*,}
convert "$out/window.png" -crop "1060x400+${x}+${y}" +repage "$out/content.png"
colours=$(identify -format "%k" "$out/content.png")
total=$((950 * 400))
echo "content: 1060 x 400 at +${x}+${y}; ${best} of ${total} pixels differ from the off-screen render; ${colours} colours"

if [ "$colours" -lt 200 ]; then
    echo "FAIL: the editor area is blank or nearly so (${colours} colours)"
    exit 1
fi
# Text antialiasing may differ a little between the two paths; layout,
# colours and drawing may not.
if [ "$best" -gt $((total / 100)) ]; then
    echo "FAIL: the window does not show the editor as the off-screen render draws it"
    exit 1
fi
echo "PASS"
