#!/usr/bin/env bash
# Reliability checks beyond the main test run, each in its own build tree:
#   1. the test suite built with ASan + UBSan (clang, in build-fuzz),
#   2. the two libFuzzer targets, FUZZ_SECONDS (default 60) each,
#   3. the concurrency test built with ThreadSanitizer (build-tsan).
# Run after scripts/install-deps.sh. Only the targets these checks need are
# built, so each tree compiles JUCE's modules once and no plug-in wrappers.
set -euo pipefail
cd "$(dirname "$0")/.."

FUZZ_SECONDS="${FUZZ_SECONDS:-60}"
JOBS="${JOBS:-$(nproc)}"
export ASAN_OPTIONS="${ASAN_OPTIONS:-abort_on_error=1:detect_leaks=1}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}"
export TSAN_OPTIONS="${TSAN_OPTIONS:-halt_on_error=1:second_deadlock_stack=1}"

step() { printf '\n== %s (%s)\n' "$1" "$(date -u +%H:%M:%S)"; }

step "ASan + UBSan + fuzzing build"
CC=clang CXX=clang++ cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DQOR_FUZZ=ON -DQOR_BUILD_BENCHMARKS=OFF -DQOR_BUILD_HOSTCHECK=OFF
cmake --build build-fuzz -j"$JOBS" --target qor-direv-tests qor-direv-fuzz-state qor-direv-fuzz-params

step "Test suite under ASan + UBSan"
build-fuzz/tests/qor-direv-tests --gtest_brief=1

step "Fuzzing, ${FUZZ_SECONDS} s per target"
corpus="$(mktemp -d /tmp/qor-fuzz-corpus.XXXXXX)"
findings="build-fuzz/fuzz-findings"
mkdir -p "$findings"
trap 'rm -rf "$corpus"' EXIT
mkdir -p "$corpus/state" "$corpus/params"
build-fuzz/fuzz/qor-direv-fuzz-state -max_total_time="$FUZZ_SECONDS" -print_final_stats=1 \
    -artifact_prefix="$findings/" "$corpus/state" fuzz/corpus/state
build-fuzz/fuzz/qor-direv-fuzz-params -max_total_time="$FUZZ_SECONDS" -print_final_stats=1 \
    -artifact_prefix="$findings/" "$corpus/params"

step "ThreadSanitizer build"
CC=clang CXX=clang++ cmake -S . -B build-tsan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DQOR_TSAN=ON -DQOR_BUILD_BENCHMARKS=OFF -DQOR_BUILD_HOSTCHECK=OFF
cmake --build build-tsan -j"$JOBS" --target qor-direv-thread-tests

step "Concurrency test under ThreadSanitizer"
build-tsan/tests/qor-direv-thread-tests

step "reliability checks passed"
