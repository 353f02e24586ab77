#!/usr/bin/env bash
# Throughput of a qor-direv batch: N stereo 48 kHz files of S seconds each,
# rendered with -o into a scratch folder; prints the speed as x real time and
# the processor time the batch took.
# usage: bench/cli-batch.sh [BUILD_DIR] [FILES] [SECONDS] [JOBS...]
set -euo pipefail
cd "$(dirname "$0")/.."

build=${1:-build}
files=${2:-8}
seconds=${3:-60}
shift $(( $# < 3 ? $# : 3 ))
jobs=("$@")
[ ${#jobs[@]} -eq 0 ] && jobs=("$(nproc)" 1)

tool="$build/qor-direv"
scratch=$(mktemp -d "${TMPDIR:-/tmp}/qor-cli-bench.XXXXXX")
trap 'rm -rf "$scratch"' EXIT

# Different settings per file, so no two inputs are alike.
for i in $(seq 1 "$files"); do
    "$tool" demo "$scratch/in$i.wav" --seconds "$seconds" --set "thrL=-$((10 + i))" -q
done

audio=$((files * seconds))
echo "qor-direv batch: $files files x $seconds s stereo 48 kHz 24-bit WAV ($audio s of audio), $(nproc) cores"
# Wall time, and the processor time the run took (user + system, all its
# threads), which other work on a shared machine disturbs less.
TIMEFORMAT='%R %U %S'
for j in "${jobs[@]}"; do
    rm -rf "$scratch/out"
    { time "$tool" render "$scratch"/in*.wav -o "$scratch/out" --jobs "$j" -q 2>&3; } 3>&2 2> "$scratch/time"
    read -r wall user sys < "$scratch/time"
    awk -v a="$audio" -v t="$wall" -v c="$(awk -v u="$user" -v s="$sys" 'BEGIN { print u + s }')" -v j="$j" \
        'BEGIN { printf "  --jobs %-3d %7.2f s wall  %7.1f x real time  %6.2f s cpu\n", j, t, a / t, c }'
done
