#!/usr/bin/env bash
# What QOR DIREV and the multiband compressors a Linux user would pick instead
# cost while nothing, or only a little, is asked of them (not part of CI):
#
#   idle     a plain lilv host (tests/host/lv2-hold.c) holding 1 and 16
#            activated instances: no run(), no window, as in a stopped session
#   editor   jalv.gtk3 under Xvfb on a JACK dummy server (48 kHz, 512 frames),
#            the plug-in's own window open, with a sine through it (audio) and
#            with nothing connected (silence)
#
# CPU is the process's time on a core (its threads' scheduler times) over
# SECONDS (default 60) after a few seconds of settling, as a percentage of one
# core; wake-ups are its threads' context switches per second. For the editor
# the X server's own CPU is given too: a window's drawing is partly its work.
#
#   bench/idle.sh [--seconds S] [--no-install] [--no-editor] [--bundle DIR] [--only NAME...]
#
# NAME is qor, zam, calf or lsp. --bundle measures another build of our LV2
# bundle (say, one kept from before a change) instead of build/'s.
#
# Installs Debian's zam-plugins, calf-plugins and lsp-plugins-lv2 with jalv,
# jackd2 and xvfb (as bench/compare/run.sh does) and builds our LV2 bundle and
# the holder. Prints a Markdown table.
set -euo pipefail

root="$(cd "$(dirname "$0")/.." && pwd)"
work="${QOR_IDLE_DIR:-/tmp/qor-direv-idle}"
seconds=60
settle=5
install=1
editor=1
bundle=""
only=()

while [ $# -gt 0 ]; do
    case "$1" in
        --seconds) seconds="$2"; shift 2 ;;
        --no-install) install=0; shift ;;
        --no-editor) editor=0; shift ;;
        --bundle) bundle="$(cd "$2" && pwd)"; shift 2 ;;
        --only) shift; while [ $# -gt 0 ] && [ "${1#--}" = "$1" ]; do only+=("$1"); shift; done ;;
        *) echo "usage: $0 [--seconds S] [--no-install] [--no-editor] [--bundle DIR] [--only NAME...]" >&2; exit 2 ;;
    esac
done

# --- packages and builds --------------------------------------------------------
if [ "$install" = 1 ]; then
    "$root/scripts/install-deps.sh"
    packages=(zam-plugins calf-plugins lsp-plugins-lv2 liblilv-dev lv2-dev jalv jackd2 xvfb)
    missing=()
    for p in "${packages[@]}"; do
        dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
    done
    if [ ${#missing[@]} -gt 0 ]; then
        SUDO=""; [ "$(id -u)" -ne 0 ] && SUDO="sudo"
        $SUDO apt-get -o DPkg::Lock::Timeout=600 update -qq
        DEBIAN_FRONTEND=noninteractive $SUDO apt-get -o DPkg::Lock::Timeout=600 install -y -qq --no-install-recommends "${missing[@]}"
    fi
fi

[ -f "$root/build/CMakeCache.txt" ] || cmake -S "$root" -B "$root/build" -G Ninja -DCMAKE_BUILD_TYPE=Release
cmake --build "$root/build" -j2 --target QorDirev_LV2 qor-direv-lv2-hold

mkdir -p "$work/lv2" "$work/home"
ln -sfn "${bundle:-$root/build/source/QorDirev_artefacts/Release/LV2/QOR DIREV.lv2}" "$work/lv2/qor-direv.lv2"
export LV2_PATH="$work/lv2:/usr/lib/lv2"
export HOME="$work/home" # no one's own plug-in copies or settings
holder="$root/build/tests/host/qor-direv-lv2-hold"

names=(qor zam calf lsp)
[ ${#only[@]} -gt 0 ] && names=("${only[@]}")
declare -A uri label
uri[qor]="https://qor.audio/plugins/direv";                       label[qor]="QOR DIREV"
uri[zam]="urn:zamaudio:ZaMultiCompX2";                            label[zam]="ZaMultiCompX2"
uri[calf]="http://calf.sourceforge.net/plugins/MultibandCompressor"; label[calf]="Calf Multiband Compressor"
uri[lsp]="http://lsp-plug.in/plugins/lv2/mb_compressor_stereo";    label[lsp]="LSP mb_compressor_stereo"

# Nanoseconds on a core and context switches, summed over a process's threads.
usage_of() {
    local pid="$1" ns=0 switches=0 task a b
    for task in /proc/"$pid"/task/*; do
        read -r a _ < "$task/schedstat" 2>/dev/null || continue
        b="$(awk '/^(non)?voluntary_ctxt_switches:/ { n += $2 } END { print n + 0 }' "$task/status" 2>/dev/null || echo 0)"
        ns=$((ns + a)); switches=$((switches + b))
    done
    echo "$ns $switches"
}

# "cpu% wakeups/s" of each pid over the measured interval (after settling).
measure() {
    local pid before=() after=() i=0 out=""
    sleep "$settle"
    for pid in "$@"; do before+=("$(usage_of "$pid")"); done
    sleep "$seconds"
    for pid in "$@"; do after+=("$(usage_of "$pid")"); done
    for pid in "$@"; do
        out+="$(awk -v a="${before[$i]}" -v b="${after[$i]}" -v s="$seconds" 'BEGIN {
            split(a, x, " "); split(b, y, " ");
            printf "%.3f %.1f ", (y[1] - x[1]) / (s * 1e7), (y[2] - x[2]) / s }')"
        i=$((i + 1))
    done
    echo "$out"
}

results="$work/results.txt"
: > "$results"

# --- idle: a plain host holding activated instances ------------------------------
for name in "${names[@]}"; do
    for n in 1 16; do
        rm -f "$work/in"; mkfifo "$work/in"
        "$holder" "${uri[$name]}" --instances "$n" < "$work/in" > "$work/hold.out" 2> "$work/hold.err" &
        pid=$!
        exec 3> "$work/in"
        until grep -q '^holding' "$work/hold.out"; do
            kill -0 "$pid" 2>/dev/null || { cat "$work/hold.err" >&2; exit 1; }
            sleep 0.2
        done
        read -r cpu wakeups < <(measure "$pid")
        exec 3>&-
        wait "$pid"
        echo "idle $name $n $cpu $wakeups" | tee -a "$results" >&2
    done
done

# --- editor: jalv.gtk3 with the plug-in's window, under Xvfb on a JACK dummy server
editor_runs() {
    local name="$1" server="qor-idle-$$" xpid mode ports
    jackd_pid="" jalv_pid="" sine_pid=""
    trap 'kill $sine_pid $jalv_pid $jackd_pid 2>/dev/null || true' EXIT
    export JACK_DEFAULT_SERVER="$server"
    jackd --no-realtime -d dummy -r 48000 -p 512 > "$work/jackd.log" 2>&1 &
    jackd_pid=$!
    jack_wait -w -t 10 > /dev/null 2>&1
    xpid="$QOR_XVFB_PID"

    for mode in audio silence; do
        jalv.gtk3 -n qoridle "${uri[$name]}" < /dev/null > "$work/jalv.log" 2>&1 &
        jalv_pid=$!
        until jack_lsp 2>/dev/null | grep -q '^qoridle:'; do
            kill -0 "$jalv_pid" 2>/dev/null || { cat "$work/jalv.log" >&2; return 1; }
            sleep 0.2
        done
        sine_pid=""
        if [ "$mode" = audio ]; then
            jack_simple_client > /dev/null 2>&1 &
            sine_pid=$!
            until jack_lsp 2>/dev/null | grep -q "^jack_simple_client:output1"; do sleep 0.2; done
            # The plug-in's first two audio inputs.
            mapfile -t ports < <(jack_lsp -p -t 2>/dev/null | awk '
                /^qoridle:/ { port = $0; next }
                port != "" && /properties:.*input/ { input = 1; next }
                port != "" && /audio/ { if (input) print port; port = ""; input = 0 }' | head -n 2)
            jack_connect jack_simple_client:output1 "${ports[0]}"
            jack_connect jack_simple_client:output2 "${ports[1]:-${ports[0]}}"
        fi
        read -r cpu wakeups xcpu _ < <(measure "$jalv_pid" "$xpid")
        echo "editor-$mode $name 1 $cpu $wakeups $xcpu $(grep -m1 -i '^UI:' "$work/jalv.log" || echo UI: ?)" | tee -a "$results" >&2
        [ -n "$sine_pid" ] && kill "$sine_pid" && wait "$sine_pid" 2>/dev/null || true
        kill "$jalv_pid"; wait "$jalv_pid" 2>/dev/null || true
        sine_pid="" jalv_pid=""
    done
    kill "$jackd_pid"; wait "$jackd_pid" 2>/dev/null || true
    jackd_pid=""
}

for name in "${names[@]}"; do
    [ "$editor" = 1 ] || break
    "$root/scripts/with-xvfb.sh" -s "-screen 0 1280x1024x24" bash -c "set -euo pipefail; $(declare -f usage_of measure editor_runs);
        $(declare -p uri work seconds settle results); editor_runs $name" || echo "editor $name failed" >&2
done

# --- the table ------------------------------------------------------------------------
echo
echo "Host: $(lscpu | sed -n 's/^Model name: *//p' | head -1), $(nproc) cores, load average $(cut -d' ' -f1-3 /proc/loadavg)"
echo "Each figure: % of one core over ${seconds} s, and the process's wake-ups a second"
echo
python3 - "$results" "${names[@]}" <<EOF
import sys
path, names = sys.argv[1], sys.argv[2:]
labels = {"qor": "${label[qor]}", "zam": "${label[zam]}", "calf": "${label[calf]}", "lsp": "${label[lsp]}"}
rows = {}
for line in open(path):
    p = line.split()
    rows[(p[0], p[1], p[2])] = p[3:]
def cell(kind, name, n):
    r = rows.get((kind, name, n))
    if r is None:
        return "–"
    text = f"{float(r[0]):.2f} % ({float(r[1]):.0f}/s)"
    if kind.startswith("editor"):
        text += f", X server {float(r[2]):.2f} %"
    return text
print("| Plug-in | held idle, 1 instance | held idle, 16 instances | editor open, audio | editor open, silence |")
print("|---|---|---|---|---|")
for name in names:
    print(f"| {labels[name]} | {cell('idle', name, '1')} | {cell('idle', name, '16')} | "
          f"{cell('editor-audio', name, '1')} | {cell('editor-silence', name, '1')} |")
EOF
