#!/usr/bin/env bash
# Shows the LV2 plug-in's editor in a plain LV2 UI host (tests/host/lv2-ui-host.c)
# that passes ui:scaleFactor 1, 1.5 and 2, in a virtual X server, and checks at
# each that the editor is drawn at that scale: 1060 x 400 times the scale,
# nothing cut off, sharper than the 1x picture enlarged (window-check-lib.sh).
#
#   scripts/check-lv2-scale.sh LV2_UI_HOST LV2_DIR QOR_DIREV [OUT_DIR]
#
# LV2_DIR is the folder that holds "QOR DIREV.lv2". Exit 0 pass, 1 fail,
# 77 skipped (no X tools).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
source "$here/window-check-lib.sh"
uri="https://qor.audio/plugins/direv"
scales=(1 1.5 2)

if [ "${1:-}" = "--inside-x" ]; then
    host=$2 lv2dir=$3 out=$4
    for scale in "${scales[@]}"; do
        LV2_PATH="$lv2dir" "$host" "$uri" "$scale" 60 > "$out/host-$scale.log" 2>&1 &
        pid=$!
        win=$(wait_for_window "QOR DIREV" "$pid" "$out/host-$scale.log")
        # The window takes the size the UI asks for with ui:resize first.
        for _ in $(seq 1 100); do grep -q "^resize" "$out/host-$scale.log" && break; sleep 0.1; done
        grab_window "$win" "$out/window-$scale.png"
        kill $pid; wait $pid 2>/dev/null || true
    done
    exit 0
fi

if [ $# -lt 3 ]; then
    echo "usage: $0 LV2_UI_HOST LV2_DIR QOR_DIREV [OUT_DIR]" >&2
    exit 2
fi
host=$1 lv2dir=$(cd "$2" && pwd) tool=$3 out=${4:-}
need_tools Xvfb xwininfo xwd convert compare identify
[ -d "$lv2dir/QOR DIREV.lv2" ] || { echo "FAIL: no QOR DIREV.lv2 in $lv2dir"; exit 1; }
[ -x "$tool" ] || { echo "FAIL: no qor-direv at $tool"; exit 1; }

if [ -z "$out" ]; then
    out=$(mktemp -d /tmp/qor-lv2-scale-check.XXXXXX)
    trap 'rm -rf "$out"' EXIT
fi
mkdir -p "$out"

if ! "$here/with-xvfb.sh" -s "-screen 0 2560x1200x24" "$0" --inside-x "$host" "$lv2dir" "$out"; then
    echo "FAIL: could not capture the LV2 editor in the plain UI host"
    exit 1
fi
failed=0
for scale in "${scales[@]}"; do
    echo "LV2 editor, ui:scaleFactor $scale"
    check_editor_at_scale "$out/window-$scale.png" "$tool" "$scale" "$out" || failed=1
done
exit $failed
