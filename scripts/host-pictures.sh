#!/usr/bin/env bash
# Pictures of the plug-in inside a real LV2 host for the README: jalv.gtk3 on
# a JACK dummy server in a virtual X server, with the factory preset "Punchy"
# loaded through the host, once with the plug-in's own window and once with
# the host's generic controls (names, values and units from the Turtle).
#
#   scripts/host-pictures.sh [LV2_DIR] [OUT_DIR]
#
# LV2_DIR holds "QOR DIREV.lv2" (default: the build's); OUT_DIR gets
# host-jalv.png and host-jalv-generic.png (default: docs/).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
source "$here/window-check-lib.sh"
uri="https://qor.audio/plugins/direv"
preset="$uri:preset2"   # "Punchy"

if [ "${1:-}" = "--inside-x" ]; then
    lv2dir=$2 out=$3 work=$4
    export JACK_DEFAULT_SERVER="qor-pictures-$$"
    jackd --no-realtime -d dummy -r 48000 -p 512 >"$work/jackd.log" 2>&1 &
    jackpid=$!
    hostpid=""
    trap 'for p in $hostpid $jackpid; do kill $p 2>/dev/null || true; wait $p 2>/dev/null || true; done' EXIT
    sleep 1.5
    for kind in plugin generic; do
        flags=(); name=host-jalv.png
        if [ $kind = generic ]; then flags=(-g); name=host-jalv-generic.png; fi
        LV2_PATH="$lv2dir" jalv.gtk3 "${flags[@]}" --preset "$preset" "$uri" >"$work/jalv-$kind.log" 2>&1 &
        hostpid=$!
        # jalv names the window after the plug-in and the loaded preset.
        win=$(wait_for_window "QOR DIREV - Punchy" "$hostpid" "$work/jalv-$kind.log")
        grab_window "$win" "$work/$name"
        convert "$work/$name" -strip "$out/$name"
        kill $hostpid; wait $hostpid 2>/dev/null || true; hostpid=""
    done
    exit 0
fi

root=$(cd "$here/.." && pwd)
lv2dir=$(cd "${1:-$root/build/source/QorDirev_artefacts/Release/LV2}" && pwd)
out=$(mkdir -p "${2:-$root/docs}" && cd "${2:-$root/docs}" && pwd)
need_tools Xvfb xwininfo xwd convert jalv.gtk3 jackd
[ -d "$lv2dir/QOR DIREV.lv2" ] || { echo "no QOR DIREV.lv2 in $lv2dir" >&2; exit 1; }

work=$(mktemp -d /tmp/qor-host-pictures.XXXXXX)
trap 'rm -rf "$work"' EXIT
"$here/with-xvfb.sh" -s "-screen 0 1280x1000x24" "$0" --inside-x "$lv2dir" "$out" "$work"
identify "$out/host-jalv.png" "$out/host-jalv-generic.png"
