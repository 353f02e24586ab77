#!/usr/bin/env bash
# Shows the plug-in's editor through JUCE's own hosting (qor-direv-hostcheck
# show) on a desktop scaled 1, 1.5 and 2 times, in a virtual X server: the VST3
# gets the scale as its content scale factor, the LV2 as ui:scaleFactor. At
# each it checks that the editor is drawn at that scale: 1060 x 400 times the
# scale, nothing cut off, sharper than the 1x picture enlarged
# (window-check-lib.sh).
#
#   scripts/check-hosted-scale.sh HOSTCHECK FORMAT BUNDLE QOR_DIREV [OUT_DIR]
#
# FORMAT is vst3 or lv2. Exit 0 pass, 1 fail, 77 skipped (no X tools).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
source "$here/window-check-lib.sh"
scales=(1 1.5 2)

if [ "${1:-}" = "--inside-x" ]; then
    hostcheck=$2 format=$3 bundle=$4 out=$5
    for scale in "${scales[@]}"; do
        "$hostcheck" show "$format" "$bundle" --scale "$scale" --seconds 60 > "$out/host-$scale.log" 2>&1 &
        pid=$!
        wait_for_window "QOR DIREV" "$pid" "$out/host-$scale.log" > /dev/null
        # The window has its final size once the host has printed it; the
        # one first mapped may be gone by then (seen with JUCE 8.0.12 under
        # load: xwd met a destroyed window), so it is looked up again.
        for _ in $(seq 1 100); do grep -q "^editor" "$out/host-$scale.log" && break; sleep 0.1; done
        win=$(wait_for_window "QOR DIREV" "$pid" "$out/host-$scale.log")
        grab_window "$win" "$out/window-$scale.png"
        kill $pid; wait $pid 2>/dev/null || true
    done
    exit 0
fi

if [ $# -lt 4 ]; then
    echo "usage: $0 HOSTCHECK FORMAT BUNDLE QOR_DIREV [OUT_DIR]" >&2
    exit 2
fi
hostcheck=$1 format=$2 bundle=$3 tool=$4 out=${5:-}
need_tools Xvfb xwininfo xwd convert compare identify
[ -e "$bundle" ] || { echo "FAIL: no bundle at $bundle"; exit 1; }
[ -x "$tool" ] || { echo "FAIL: no qor-direv at $tool"; exit 1; }

if [ -z "$out" ]; then
    out=$(mktemp -d /tmp/qor-hosted-scale-check.XXXXXX)
    trap 'rm -rf "$out"' EXIT
fi
mkdir -p "$out"

if ! "$here/with-xvfb.sh" -s "-screen 0 2560x1200x24" "$0" --inside-x "$hostcheck" "$format" "$bundle" "$out"; then
    echo "FAIL: could not capture the editor in JUCE's $format hosting"
    cat "$out"/host-*.log 2>/dev/null || true
    exit 1
fi
failed=0
for scale in "${scales[@]}"; do
    echo "$format editor in JUCE's hosting, desktop scale $scale: $(grep '^editor' "$out/host-$scale.log" || true)"
    check_editor_at_scale "$out/window-$scale.png" "$tool" "$scale" "$out" || failed=1
done
exit $failed
