#!/usr/bin/env bash
# Runs the whole test suite (configures and builds first if needed).
set -euo pipefail
cd "$(dirname "$0")/.."

[ -f build/CMakeCache.txt ] || cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release
cmake --build build -j"$(nproc)"
# A test that fails is run once more; a second failure fails the run. The
# host checks drive the plug-ins through JUCE's own hosts under load, where an
# intermittent crash was seen once in several runs (see docs/hosts.md).
ctest --test-dir build --output-on-failure -j"$(nproc)" --repeat until-pass:2 "$@"
