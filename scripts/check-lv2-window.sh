#!/usr/bin/env bash
# Opens the LV2 plug-in's editor in a real LV2 host (jalv.gtk3 on a JACK dummy
# server) in a virtual X server, screenshots the host's window and checks that
# it shows the 1060 x 400 editor as the off-screen render draws it.
#
#   scripts/check-lv2-window.sh LV2_DIR QOR_DIREV [OUT_DIR]
#
# LV2_DIR is the folder that holds "QOR DIREV.lv2". Exit 0 pass, 1 fail,
# 77 skipped (no X tools, jalv or jackd).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
source "$here/window-check-lib.sh"
uri="https://qor.audio/plugins/direv"

if [ "${1:-}" = "--inside-x" ]; then
    lv2dir=$2 out=$3
    # A private server name, so parallel runs and other JACK users don't meet.
    export JACK_DEFAULT_SERVER="qor-check-$$"
    jackd --no-realtime -d dummy -r 48000 -p 512 >"$out/jackd.log" 2>&1 &
    jackpid=$!
    hostpid=""
    trap 'for p in $hostpid $jackpid; do kill $p 2>/dev/null || true; wait $p 2>/dev/null || true; done' EXIT
    jack_wait -w -t 30 >/dev/null
    LV2_PATH="$lv2dir" jalv.gtk3 "$uri" >"$out/jalv.log" 2>&1 &
    hostpid=$!
    win=$(wait_for_window "QOR DIREV" "$hostpid" "$out/jalv.log")
    grab_window "$win" "$out/window.png"
    exit 0
fi

if [ $# -lt 2 ]; then
    echo "usage: $0 LV2_DIR QOR_DIREV [OUT_DIR]" >&2
    exit 2
fi
lv2dir=$(cd "$1" && pwd) tool=$2 out=${3:-}

need_tools Xvfb xwininfo xwd convert compare identify jalv.gtk3 jackd jack_wait
[ -d "$lv2dir/QOR DIREV.lv2" ] || { echo "FAIL: no QOR DIREV.lv2 in $lv2dir"; exit 1; }
[ -x "$tool" ] || { echo "FAIL: no qor-direv at $tool"; exit 1; }

if [ -z "$out" ]; then
    out=$(mktemp -d /tmp/qor-lv2-window-check.XXXXXX)
    trap 'rm -rf "$out"' EXIT
fi
mkdir -p "$out"

if ! "$here/with-xvfb.sh" -s "-screen 0 1280x800x24" "$0" --inside-x "$lv2dir" "$out"; then
    echo "FAIL: could not capture the LV2 editor in jalv.gtk3"
    exit 1
fi

echo "LV2 in jalv.gtk3 (its menu bar above the editor)"
check_editor_in_window "$out/window.png" "$tool" "$out"
