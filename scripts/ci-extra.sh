#!/usr/bin/env bash
# Reliability checks beyond the main test run, each in its own build tree:
#   1. the test suite, the plug-ins in real hosts (JUCE's VST3 and LV2 hosting),
#      whole LV2 lifetimes in a plain lilv host and idle instances (both hosts),
#      all built with ASan + UBSan (clang, in build-fuzz),
#   2. the four libFuzzer targets, FUZZ_SECONDS (default 60) each,
#   3. the concurrency and teardown tests and the host checks built with
#      ThreadSanitizer (build-tsan).
# Run after scripts/install-deps.sh. Only the targets these checks need are
# built. Tests that run the message loop get a process each (through ctest).
set -euo pipefail
cd "$(dirname "$0")/.."

FUZZ_SECONDS="${FUZZ_SECONDS:-60}"
JOBS="${JOBS:-$(nproc)}"
export ASAN_OPTIONS="${ASAN_OPTIONS:-abort_on_error=1:detect_leaks=1}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}"
# The suppressions cover a race inside JUCE's LV2 host (the checker), not ours.
export TSAN_OPTIONS="${TSAN_OPTIONS:-halt_on_error=1:second_deadlock_stack=1:suppressions=$PWD/tests/tsan-host.supp}"

host_tests='^host\.(vst3|lv2)\.check$|^host\.lv2\.lifecycle\.|^host\.(vst3|lv2)\.idle\.'

step() { printf '\n== %s (%s)\n' "$1" "$(date -u +%H:%M:%S)"; }

step "ASan + UBSan + fuzzing build"
CC=clang CXX=clang++ cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DQOR_FUZZ=ON -DQOR_BUILD_BENCHMARKS=OFF
cmake --build build-fuzz -j"$JOBS" --target qor-direv-tests qor-direv-fuzz-state qor-direv-fuzz-state-read qor-direv-fuzz-params \
    qor-direv-fuzz-audio-read \
    qor-direv QorDirev_VST3 QorDirev_LV2 qor-direv-hostcheck qor-direv-lv2-lifecycle qor-direv-lv2-hold

step "Test suite under ASan + UBSan"
build-fuzz/tests/qor-direv-tests --gtest_brief=1

step "Host checks and LV2 lifetimes under ASan + UBSan"
# The suppressions cover leaks inside JUCE's LV2 host (the checker), not ours.
LSAN_OPTIONS="suppressions=$PWD/tests/lsan-host.supp" \
    ctest --test-dir build-fuzz --output-on-failure -j"$JOBS" -R "$host_tests"

step "Fuzzing, ${FUZZ_SECONDS} s per target"
corpus="$(mktemp -d /tmp/qor-fuzz-corpus.XXXXXX)"
findings="build-fuzz/fuzz-findings"
mkdir -p "$findings"
trap 'rm -rf "$corpus"' EXIT
mkdir -p "$corpus/state" "$corpus/state-read" "$corpus/params" "$corpus/audio"
build-fuzz/fuzz/qor-direv-fuzz-state-read -max_total_time="$FUZZ_SECONDS" -print_final_stats=1 \
    -artifact_prefix="$findings/" "$corpus/state-read" fuzz/corpus/state
build-fuzz/fuzz/qor-direv-fuzz-state -max_total_time="$FUZZ_SECONDS" -print_final_stats=1 \
    -artifact_prefix="$findings/" "$corpus/state" fuzz/corpus/state
build-fuzz/fuzz/qor-direv-fuzz-params -max_total_time="$FUZZ_SECONDS" -print_final_stats=1 \
    -artifact_prefix="$findings/" "$corpus/params" fuzz/corpus/params
LSAN_OPTIONS="suppressions=$PWD/fuzz/lsan-audio.supp" \
    build-fuzz/fuzz/qor-direv-fuzz-audio-read -max_total_time="$FUZZ_SECONDS" -max_len=65536 -timeout=25 -print_final_stats=1 \
    -artifact_prefix="$findings/" "$corpus/audio" fuzz/corpus/audio

step "ThreadSanitizer build"
CC=clang CXX=clang++ cmake -S . -B build-tsan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DQOR_TSAN=ON -DQOR_BUILD_BENCHMARKS=OFF
cmake --build build-tsan -j"$JOBS" --target qor-direv-thread-tests \
    qor-direv QorDirev_VST3 QorDirev_LV2 qor-direv-hostcheck qor-direv-lv2-lifecycle qor-direv-lv2-hold

step "Concurrency, teardown and host checks under ThreadSanitizer"
ctest --test-dir build-tsan --output-on-failure -j"$JOBS" -R "^(Concurrency|Teardown)\.|$host_tests"

step "reliability checks passed"
