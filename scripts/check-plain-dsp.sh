#!/usr/bin/env bash
# The signal path as a compiler without vector extensions builds it (MSVC):
# the signal-path and processor tests, with the plug-in's own sources compiled
# with QOR_NO_VECTOR_TYPES. Builds only that test binary, in the main build
# tree, whose JUCE objects it reuses.
set -euo pipefail
cd "$(dirname "$0")/.."

[ -f build/CMakeCache.txt ] || cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release
cmake --build build -j"$(nproc)" --target qor-direv-plain-dsp-tests
build/tests/qor-direv-plain-dsp-tests --gtest_brief=1
