#!/usr/bin/env bash
# The same project on another JUCE source tree (made for JUCE 8): builds a
# second tree with it, runs that tree's whole test suite, and checks that its
# qor-direv renders the demo (24-bit and float) with the default settings and
# every factory preset bit-for-bit as the default build's does, and writes the
# same saved state.
#
#   scripts/check-juce8.sh <JUCE source tree> [build dir, default build-juce8]
#
# The JUCE tree is not part of this repository; unpack a JUCE release anywhere.
set -euo pipefail

if [ $# -lt 1 ] || [ ! -f "$1/CMakeLists.txt" ]; then
    echo "usage: $0 <JUCE source tree> [build dir]" >&2
    exit 2
fi
juce="$(cd "$1" && pwd)"
cd "$(dirname "$0")/.."
tree="${2:-build-juce8}"
jobs="${JOBS:-$(nproc)}"

step() { printf '\n== %s (%s)\n' "$1" "$(date -u +%H:%M:%S)"; }

step "Default build: qor-direv"
[ -f build/CMakeCache.txt ] || cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release
cmake --build build -j"$jobs" --target qor-direv

step "Build with the JUCE at $juce ($tree)"
cmake -S . -B "$tree" -G Ninja -DCMAKE_BUILD_TYPE=Release -DQOR_JUCE_DIR="$juce" | grep -E '^-- JUCE '
cmake --build "$tree" -j"$jobs"

step "Test suite of $tree"
ctest --test-dir "$tree" --output-on-failure -j"$jobs"

step "Renders: default build against $tree"
out="$(mktemp -d /tmp/qor-juce-compare.XXXXXX)"
trap 'rm -rf "$out"' EXIT
. scripts/render-compare-lib.sh
render_side build "$out" "$out" build/qor-direv
render_side "$tree" "$out" "$out" "$tree/qor-direv"
compare_sides "$out" build "$tree"
