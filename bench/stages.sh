#!/usr/bin/env bash
# Each stage of the signal path next to the recursion that bounds it, on this
# CPU, at the best level it runs: medians of repeated qor-direv-bench runs, in
# ns per stereo frame (48 kHz program material, blocks of 256).
#
#   bench/stages.sh [--reps N] [--bench PATH]
#
# Stages, as the shipping code runs them:
#   crossovers and detectors  BM_Split (MultibandComp::split: the first pass,
#                             with its input guard and transposes)
#   gains, apply and sum      BM_SignalPath minus BM_Split (every band reducing)
#   whole signal path         BM_SignalPath
#   one band's detector       BM_Detector (Compressor::process, nothing to reduce)
# Bounds (BoundsBench.cpp): one crossover section's recursion (the four
# stages overlap) and one detector's (the three bands run side by side).
set -euo pipefail

root="$(cd "$(dirname "$0")/.." && pwd)"
bench="$root/build/qor-direv-bench"
reps=9

while [ $# -gt 0 ]; do
    case "$1" in
        --reps) reps="$2"; shift 2 ;;
        --bench) bench="$2"; shift 2 ;;
        *) echo "usage: $0 [--reps N] [--bench PATH]" >&2; exit 2 ;;
    esac
done

[ -x "$bench" ] || { echo "stages: $bench not built (cmake --build build --target qor-direv-bench)" >&2; exit 1; }

echo "Host: $(lscpu | sed -n 's/^Model name: *//p' | head -1), load average $(cut -d' ' -f1-3 /proc/loadavg)"
"$bench" --benchmark_filter='^BM_(Bound|Split/ch:2|SignalPath<qor::MultibandComp>/ch:2|Detector<)' \
         --benchmark_repetitions="$reps" --benchmark_report_aggregates_only=true --benchmark_format=json 2>/dev/null |
python3 -c '
import json, re, sys
runs = json.load(sys.stdin)["benchmarks"]
median = {}
for r in runs:
    if r.get("aggregate_name") == "median":
        median[r["run_name"]] = r["per_frame"] * 1e9
def level(name):
    m = re.search(r"level:(\d+)", name)
    return int(m.group(1)) if m else -1
best = max(level(n) for n in median)
names = {0: "baseline", 1: "AVX2", 2: "AVX-512"}
def pick(prefix):
    for n, v in median.items():
        if n.startswith(prefix) and level(n) == best:
            return v
    raise SystemExit("stages: no result for " + prefix)
section = pick("BM_BoundSectionChain")
detector = pick("BM_BoundDetectorChain")
crossover = pick("BM_Split/ch:2/block:256")
path = pick("BM_SignalPath<qor::MultibandComp>/ch:2/block:256")
single = pick("BM_Detector<qor::Compressor>/ch:2/block:256")
rows = [
    ("crossovers and detectors", crossover, "one section", section),
    ("gains, apply and sum, three bands", path - crossover, "", None),
    ("whole signal path", path, "one section", section),
    ("one band detector alone", single, "one detector", detector),
]
print("Level: %s, medians of %s runs" % (names.get(best, best), sys.argv[1]))
print()
print("| Stage | ns per frame | Bound | bound ns per frame | stage / bound |")
print("|---|---:|---|---:|---:|")
for stage, ns, bound, bns in rows:
    if bns is None:
        print("| %s | %.2f | (no recursion) | | |" % (stage, ns))
    else:
        print("| %s | %.2f | %s | %.2f | %.2f |" % (stage, ns, bound, bns, ns / bns))
' "$reps"
