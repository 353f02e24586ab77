#!/usr/bin/env bash
# From a fresh Debian 12 machine: install packages, build everything, and run
# the demo render through the plug-in's processor with the default settings.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release
cmake --build build -j"$(nproc)"
build/qor-direv demo build/demo.wav --force
