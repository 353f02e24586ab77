#!/usr/bin/env bash
# Side-by-side cost of QOR DIREV and the multiband compressors a Linux user
# would pick instead, in one run on one host (not part of CI).
#
#   bench/compare/run.sh [--rounds N] [--no-install] [--bundle DIR]
#
# --bundle times another build of our LV2 bundle (say, one kept from before a
# change) instead of build/'s, so before and after can be run in one session.
#
# Installs Debian's zam-plugins, calf-plugins and lsp-plugins-lv2 (plus the
# lilv and LV2 headers), builds our LV2 bundle, a small lilv block host and a
# pass-through LV2, writes 60 s of stereo 48 kHz program material, and runs
# every plug-in over it in blocks of 256 with every band compressing (ratio
# 4, thresholds giving several dB of reduction per band). Only run() is timed,
# in thread CPU time, so other processes on a shared machine mostly drop out.
# The plug-ins take turns for N rounds (default 3); each one's best round is
# reported. Each round also runs the pass-through spinning in registers for as
# long as QOR DIREV took that round: its slowest blocks are what the machine
# alone does to a plug-in of that cost.
set -euo pipefail

root="$(cd "$(dirname "$0")/../.." && pwd)"
work="${QOR_COMPARE_DIR:-/tmp/qor-direv-compare}"
rounds=3
install=1
bundle=""

while [ $# -gt 0 ]; do
    case "$1" in
        --rounds) rounds="$2"; shift 2 ;;
        --no-install) install=0; shift ;;
        --bundle) bundle="$(cd "$2" && pwd)"; shift 2 ;;
        *) echo "usage: $0 [--rounds N] [--no-install] [--bundle DIR]" >&2; exit 2 ;;
    esac
done

# --- packages -----------------------------------------------------------------
if [ "$install" = 1 ]; then
    "$root/scripts/install-deps.sh" # what building the plug-in needs
    packages=(zam-plugins calf-plugins lsp-plugins-lv2 liblilv-dev lv2-dev lilv-utils gcc pkg-config python3)
    missing=()
    for p in "${packages[@]}"; do
        dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
    done
    if [ ${#missing[@]} -gt 0 ]; then
        SUDO=""; [ "$(id -u)" -ne 0 ] && SUDO="sudo"
        $SUDO apt-get update -qq
        DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
    fi
fi

# --- builds -------------------------------------------------------------------
[ -f "$root/build/CMakeCache.txt" ] || cmake -S "$root" -B "$root/build" -G Ninja -DCMAKE_BUILD_TYPE=Release
cmake --build "$root/build" -j2 --target QorDirev_LV2 qor-direv-make-signal

mkdir -p "$work/lv2/passthrough.lv2"
cc -O2 -Wall -I "$root/tests/host" -o "$work/lv2-block-host" "$root/bench/compare/lv2-block-host.c" $(pkg-config --cflags --libs lilv-0) -lm
cp "$root/bench/compare/passthrough.lv2/"*.ttl "$work/lv2/passthrough.lv2/"
cc -O2 -Wall -shared -fPIC -o "$work/lv2/passthrough.lv2/passthrough.so" "$root/bench/compare/passthrough.lv2/passthrough.c"
ln -sfn "${bundle:-$root/build/source/QorDirev_artefacts/Release/LV2/QOR DIREV.lv2}" "$work/lv2/qor-direv.lv2"

signal="$work/program-48k.f32"
[ -f "$signal" ] || "$root/build/qor-direv-make-signal" "$signal" 60 48000

export LV2_PATH="$work/lv2:/usr/lib/lv2"
host="$work/lv2-block-host"

# --- the contenders -------------------------------------------------------------
# Thresholds: dB figures as linear gains where a plug-in wants those
# (-24 dB = 0.0631, -30 dB = 0.0316, -36 dB = 0.0158).
qor="https://qor.audio/plugins/direv"
qor_args=(--patch "$qor:xlo=200" --patch "$qor:xhi=2500"
          --patch "$qor:thrL=-24" --patch "$qor:thrM=-30" --patch "$qor:thrH=-36"
          --patch "$qor:ratL=4" --patch "$qor:ratM=4" --patch "$qor:ratH=4")

zam_args=(--set xover1=200 --set xover2=2500
          --report gr1 --report gr2 --report gr3)
for b in 1 2 3; do zam_args+=(--set "toggle$b=1" --set "rat$b=4" --set "att$b=15" --set "rel$b=150"); done
zam_args+=(--set thr1=-24 --set thr2=-30 --set thr3=-36)

# Four bands (it has no three-band mode): LR4 split, peak detection.
calf_args=(--set mode=0 --set freq0=200 --set freq1=2500 --set freq2=8000
           --set threshold0=0.0631 --set threshold1=0.0316 --set threshold2=0.0079 --set threshold3=0.0158)
for b in 0 1 2 3; do calf_args+=(--set "bypass$b=0" --set "ratio$b=4" --set "attack$b=15" --set "release$b=150" --set "detection$b=1" --report "compression$b"); done

# Three bands (two splits enabled), classic IIR mode, spectrum analysers off (no window is open).
lsp_args=(--set mode=0 --set cbe_1=1 --set sf_1=200 --set cbe_2=1 --set sf_2=2500
          --set ife_l=0 --set ofe_l=0 --set ife_r=0 --set ofe_r=0
          --set al_0=0.25 --set al_1=0.18 --set al_2=0.25)
for b in 3 4 5 6 7; do lsp_args+=(--set "cbe_$b=0"); done
for b in 0 1 2; do lsp_args+=(--set "ce_$b=1" --set "cr_$b=4" --set "at_$b=15" --set "rt_$b=150" --report "rlm_$b"); done

names=(floor qor spin zam calf lsp)
declare -A uri
uri[floor]="https://qor.audio/plugins/bench-passthrough"
uri[spin]="${uri[floor]}"
uri[qor]="$qor"
uri[zam]="urn:zamaudio:ZaMultiCompX2"
uri[calf]="http://calf.sourceforge.net/plugins/MultibandCompressor"
uri[lsp]="http://lsp-plug.in/plugins/lv2/mb_compressor_stereo"

args_for() {
    case "$1" in
        qor) printf '%s\n' "${qor_args[@]}" ;;
        zam) printf '%s\n' "${zam_args[@]}" ;;
        calf) printf '%s\n' "${calf_args[@]}" ;;
        lsp) printf '%s\n' "${lsp_args[@]}" ;;
    esac
}

ns_of() { sed -n 's/^ns_per_frame=\([0-9.]*\).*/\1/p' <<< "$1"; }

# The pass-through's cost per spin step, from a short calibration.
calibrate() {
    local base spun
    base="$(ns_of "$(QOR_FLOOR_SPIN=0 "$host" "${uri[floor]}" "$signal" --block 256)")"
    spun="$(ns_of "$(QOR_FLOOR_SPIN=40 "$host" "${uri[floor]}" "$signal" --block 256)")"
    python3 -c "print(max(1e-3, ($spun - $base) / 40))"
}
ns_per_step="$(calibrate)"

results="$work/results.txt"
: > "$results"
for round in $(seq 1 "$rounds"); do
    declare -A ns=()
    for name in "${names[@]}"; do
        mapfile -t extra < <(args_for "$name")
        steps=0
        [ "$name" = spin ] && steps="$(python3 -c "print(max(0, round((${ns[qor]} - ${ns[floor]}) / $ns_per_step)))")"
        line="$(QOR_FLOOR_SPIN="$steps" "$host" "${uri[$name]}" "$signal" --block 256 "${extra[@]}")"
        ns[$name]="$(ns_of "$line")"
        echo "$round $name $line" >> "$results"
        echo "round $round  $name: $line" >&2
    done
done

# --- the table ---------------------------------------------------------------------
echo
echo "Host: $(lscpu | sed -n 's/^Model name: *//p' | head -1), $(nproc) cores, load average $(cut -d' ' -f1-3 /proc/loadavg)"
echo "Signal: 60 s stereo 48 kHz program material, blocks of 256, best of $rounds rounds, thread CPU time of run() only"
echo
python3 - "$results" "${names[@]}" <<'EOF'
import math, sys
path, names = sys.argv[1], sys.argv[2:]
labels = {"floor": "pass-through LV2 (host floor)", "qor": "QOR DIREV",
          "spin": "pass-through spinning as long as QOR DIREV (the machine's own slow blocks)", "zam": "ZaMultiCompX2",
          "calf": "Calf Multiband Compressor", "lsp": "LSP mb_compressor_stereo"}
best = {}
for line in open(path):
    parts = line.split()
    name = parts[1]
    fields = dict(p.split("=", 1) for p in parts[2:])
    ns = float(fields["ns_per_frame"])
    if name not in best or ns < float(best[name]["ns_per_frame"]):
        best[name] = fields
floor = float(best["floor"]["ns_per_frame"])
ours = float(best["qor"]["ns_per_frame"]) - floor
print("| Plug-in | ns per frame | × real time | worst 0.1 % of blocks (ns per frame) | net ns per frame (minus floor) | QOR DIREV net ÷ this net | mean reduction per band |")
print("|---|---:|---:|---:|---:|---:|---|")
for name in names:
    f = best[name]
    ns = float(f["ns_per_frame"])
    net = ns - floor
    # Zam reports dB; Calf and LSP report the gain factor.
    def as_db(key, value):
        v = float(value)
        return v if key.startswith("gr") else (-20.0 * math.log10(v) if v > 0 else float("inf"))
    meters = ", ".join(f"{as_db(k, v):.1f} dB" for k, v in f.items()
                       if k not in ("ns_per_frame", "x_realtime", "worst_0.1pct_ns_per_frame", "out_peak"))
    if name == "qor":
        meters = "see qor-direv-bench (BM_SignalPath)"
    ratio = "" if name in ("floor", "spin") else f"{ours / net:.3f}"
    print(f"| {labels[name]} | {ns:.1f} | {float(f['x_realtime']):.0f} | {float(f['worst_0.1pct_ns_per_frame']):.1f} | "
          f"{net:.1f} | {ratio} | {meters} |")

worst = lambda name: float(best[name]["worst_0.1pct_ns_per_frame"])
print()
print(f"Worst 0.1 % of blocks ÷ ZaMultiCompX2's: QOR DIREV {worst('qor') / worst('zam'):.2f}, "
      f"the spinning pass-through {worst('spin') / worst('zam'):.2f}")
EOF
