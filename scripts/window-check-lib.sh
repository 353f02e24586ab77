# Shared by the real-window checks: compares a screenshot of a host's window
# with the editor's off-screen render. Sourced, not run.

# check_editor_in_window WINDOW_PNG QOR_DIREV OUT_DIR
# Finds the 1060 x 400 editor at the bottom of the window picture (under the
# host's own bars, inside a frame of at most 2 px), checks that it matches the
# off-screen render and is not blank. Prints PASS or FAIL; returns 0 or 1.
check_editor_in_window() {
    local window=$1 tool=$2 out=$3
    local W H best="" bestAt="" x y dx dy diff colours total

    "$tool" screenshot "$out/reference.png" --force >/dev/null

    read -r W H < <(identify -format "%w %h\n" "$window")
    echo "window: ${W} x ${H}"

    # A host may frame its plug-in's view (newer jalv keeps a few pixels
    # around it): up to 20 pixels wider than the editor.
    if [ "$W" -lt 1060 ] || [ "$W" -gt 1080 ] || [ "$H" -lt 400 ]; then
        echo "FAIL: a ${W} x ${H} window cannot hold the 1060 x 400 editor"
        return 1
    fi

    # Where the editor may sit: at the window's left and bottom edges, or
    # inside an even frame (the width left over split on both sides).
    local frame=$(( (W - 1060) / 2 )) offsets
    offsets=$(printf '%s\n' 0 1 2 $((frame - 1)) "$frame" $((frame + 1)) | awk '$1 >= 0' | sort -nu)

    # The left 950 columns: the meters differ, the reference shows a level.
    convert "$out/reference.png" -crop 950x400+0+0 +repage "$out/reference-left.png"
    for dy in $offsets; do
        for dx in $offsets; do
            y=$((H - 400 - dy)); x=$dx
            [ "$y" -ge 0 ] || continue
            [ $((x + 1060)) -le "$W" ] || continue
            convert "$window" -crop "950x400+${x}+${y}" +repage "$out/content-left.png"
            diff=$(compare -metric AE -fuzz 6% "$out/content-left.png" "$out/reference-left.png" null: 2>&1 || true)
            diff=${diff%% *}
            if [ -z "$best" ] || [ "$diff" -lt "$best" ]; then best=$diff; bestAt="$x,$y"; fi
        done
    done

    x=${bestAt%,*}; y=${bestAt#*,}
    CONTENT_X=$x CONTENT_Y=$y
    convert "$window" -crop "1060x400+${x}+${y}" +repage "$out/content.png"
    colours=$(identify -format "%k" "$out/content.png")
    total=$((950 * 400))
    echo "content: 1060 x 400 at +${x}+${y}; ${best} of ${total} pixels differ from the off-screen render; ${colours} colours"

    if [ "$colours" -lt 200 ]; then
        echo "FAIL: the editor area is blank or nearly so (${colours} colours)"
        return 1
    fi
    # Text antialiasing may differ a little between the two paths; layout,
    # colours and drawing may not.
    if [ "$best" -gt $((total / 100)) ]; then
        echo "FAIL: the window does not show the editor as the off-screen render draws it"
        return 1
    fi
    echo "PASS"
}

# average_colour PNG X Y W H: prints "R G B" (0..255) averaged over the area.
average_colour() {
    convert "$1" -crop "${4}x${5}+${2}+${3}" +repage -scale '1x1!' -depth 8 \
        -format '%[fx:int(255*r+0.5)] %[fx:int(255*g+0.5)] %[fx:int(255*b+0.5)]' info:
}

# wait_for_window NAME PID LOG: prints the id of the first viewable top-level
# window called NAME, waiting up to 30 s; fails early if PID exits.
wait_for_window() {
    local name=$1 pid=$2 log=$3 win
    for _ in $(seq 1 300); do
        win=$(xwininfo -root -children 2>/dev/null | awk -v n="\"$name\":" 'index($0, n) { print $1; exit }')
        if [ -n "$win" ] && xwininfo -id "$win" 2>/dev/null | grep -q "Map State: IsViewable"; then
            echo "$win"
            return 0
        fi
        if ! kill -0 "$pid" 2>/dev/null; then
            echo "the program exited early:" >&2
            cat "$log" >&2
            return 1
        fi
        sleep 0.1
    done
    echo "no \"$name\" window appeared" >&2
    return 1
}

# grab_window ID PNG [UNLIKE_PNG]: screenshots the window once what it shows
# has settled: drawn (not blank), the same in two grabs in a row and, given
# UNLIKE_PNG, no longer what that earlier picture shows. It waits on the
# window itself; 30 s is only a safety net, after which the last grab is
# kept for the checks to judge.
grab_window() {
    local id=$1 png=$2 unlike=${3:-} prev="$2.prev.xwd" next="$2.next.xwd" have_prev=0 colours
    local unlike_xwd=""
    if [ -n "$unlike" ]; then
        unlike_xwd="$png.unlike.xwd"
        convert "$unlike" xwd:"$unlike_xwd"
    fi
    for _ in $(seq 1 150); do
        xwd -silent -id "$id" >"$next"
        colours=$(identify -format "%k" "xwd:$next" 2>/dev/null || echo 0)
        if [ "$colours" -ge 200 ] && [ "$have_prev" = 1 ] && cmp -s "$prev" "$next" \
            && { [ -z "$unlike" ] || ! compare -metric AE "xwd:$next" "xwd:$unlike_xwd" null: >/dev/null 2>&1; }; then
            break
        fi
        mv "$next" "$prev"
        have_prev=1
        sleep 0.2
    done
    [ -f "$next" ] || mv "$prev" "$next"
    convert "xwd:$next" "$png"
    rm -f "$prev" "$next" "$unlike_xwd"
}

# need_tools TOOL...: exits 77 (skipped) when one is missing.
need_tools() {
    local t
    for t in "$@"; do
        if ! command -v "$t" >/dev/null 2>&1; then
            echo "SKIP: $t is not installed (scripts/install-deps.sh installs it)"
            exit 77
        fi
    done
}

# detail PNG SCALE: how much of the picture is finer than its 1/SCALE
# version can hold (RMS difference, 0..1, after a round trip down and up).
# An editor drawn at SCALE keeps its 1-pixel text edges; one drawn at 1 and
# enlarged has none left to lose.
detail() {
    local png=$1 scale=$2 w h
    read -r w h < <(identify -format "%w %h\n" "$png")
    convert "$png" -colorspace gray "$png.gray.png"
    convert "$png.gray.png" -resize "$(awk -v s="$scale" 'BEGIN { printf "%.4f%%", 100 / s }')" \
        -resize "${w}x${h}!" "$png.round.png"
    compare -metric RMSE "$png.gray.png" "$png.round.png" null: 2>&1 | sed 's/.*(\(.*\)).*/\1/'
    rm -f "$png.gray.png" "$png.round.png"
}

# check_editor_at_scale WINDOW_PNG QOR_DIREV SCALE OUT_DIR
# The editor drawn at SCALE: a window 1060 x 400 times SCALE physical pixels
# wide (plus a frame of up to 2 px a side) with the editor at its bottom;
# brought back to 1060 x 400 it matches the off-screen render (nothing cut
# off or misplaced), and it holds finer detail than that render enlarged to
# the same size (texts drawn at the resolution, not enlarged). Prints PASS or
# FAIL; returns 0 or 1.
check_editor_at_scale() {
    local window=$1 tool=$2 scale=$3 out=$4
    local W H ew eh x y diff total colours mine enlarged

    "$tool" screenshot "$out/reference.png" --force >/dev/null
    read -r W H < <(identify -format "%w %h\n" "$window")
    ew=$(awk -v s="$scale" 'BEGIN { printf "%d", 1060 * s + 0.5 }')
    eh=$(awk -v s="$scale" 'BEGIN { printf "%d", 400 * s + 0.5 }')
    echo "window: ${W} x ${H}; the editor at ${scale}x is ${ew} x ${eh}"
    if [ "$W" -lt "$ew" ] || [ "$W" -gt $((ew + 4)) ] || [ "$H" -lt "$eh" ]; then
        echo "FAIL: a ${W} x ${H} window does not hold the editor at ${scale}x"
        return 1
    fi
    # The editor sits at the bottom, inside a frame of a few pixels at most
    # (a scaled 1 px frame may round either way): the place that matches best.
    convert "$out/reference.png" -crop 950x400+0+0 +repage "$out/reference-left.png"
    local best="" bestAt="" dx dy
    for dy in 0 1 2; do
        for dx in 0 1 2; do
            y=$((H - eh - dy)); x=$dx
            [ "$y" -ge 0 ] && [ $((x + ew)) -le "$W" ] || continue
            convert "$window" -crop "${ew}x${eh}+${x}+${y}" +repage -resize "1060x400!" -crop 950x400+0+0 +repage \
                "$out/content-1x-left.png"
            diff=$(compare -metric AE -fuzz 6% "$out/content-1x-left.png" "$out/reference-left.png" null: 2>&1 || true)
            diff=${diff%% *}
            if [ -z "$best" ] || [ "$diff" -lt "$best" ]; then best=$diff; bestAt="$x,$y"; fi
        done
    done
    x=${bestAt%,*} y=${bestAt#*,} diff=$best
    convert "$window" -crop "${ew}x${eh}+${x}+${y}" +repage "$out/content.png"
    colours=$(identify -format "%k" "$out/content.png")
    total=$((950 * 400))
    convert "$out/reference.png" -resize "${ew}x${eh}!" "$out/reference-enlarged.png"
    mine=$(detail "$out/content.png" "$scale")
    enlarged=$(detail "$out/reference-enlarged.png" "$scale")
    echo "content: ${ew} x ${eh} at +${x}+${y}, ${colours} colours; at 1x ${diff} of ${total} pixels differ from the off-screen render;" \
         "detail ${mine} (the 1x render enlarged: ${enlarged})"

    if [ "$colours" -lt 200 ]; then
        echo "FAIL: the editor area is blank or nearly so (${colours} colours)"
        return 1
    fi
    # At 1x there is nothing finer to draw.
    if [ "$scale" != 1 ] && ! awk -v a="$mine" -v b="$enlarged" 'BEGIN { exit !(a >= 1.5 * b) }'; then
        echo "FAIL: the editor is no sharper than its 1x picture enlarged: drawn at 1x, not at ${scale}x"
        return 1
    fi
    # Resampling a drawing at a fractional scale down to 1x moves its edges by
    # up to half a pixel, so text and lines differ there (3,400 pixels at 1.5x
    # with JUCE 7, 5,100 with JUCE 8's text); a part missing or out of place
    # differs in far more.
    local allowed=$((total / 100))
    case "$scale" in *.*) allowed=$((total * 3 / 100)) ;; esac
    if [ "$diff" -gt "$allowed" ]; then
        echo "FAIL: the window does not show the whole editor as the off-screen render draws it"
        return 1
    fi
    echo "PASS"
}
