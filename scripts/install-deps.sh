#!/usr/bin/env bash
# Installs the Debian 12 packages that building, testing and benchmarking need.
# Run as root (or with sudo available); packages already present are skipped.
set -euo pipefail

packages=(
    g++ make cmake ninja-build pkg-config git python3 ccache
    juce-modules-source
    libgtest-dev libbenchmark-dev
    libflac-dev libvorbis-dev libogg-dev libsndfile1-dev sox libsox-fmt-all
    xvfb xauth x11-apps x11-utils xdotool imagemagick lilv-utils jalv jackd2
    fonts-dejavu-core sordi lv2-dev liblilv-dev libx11-dev
    clang libclang-rt-14-dev
    dpkg-dev file lintian man-db
    libcli11-dev
    libebur128-dev libsoxr-dev ffmpeg
    debootstrap
    libpng-dev libjpeg-dev libfreetype-dev zlib1g-dev libbrotli-dev libbz2-dev xsettingsd
)

missing=()
for p in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done

if [ ${#missing[@]} -eq 0 ]; then
    echo "install-deps: all packages present"
    exit 0
fi

SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi

echo "install-deps: installing ${missing[*]}"
$SUDO apt-get update -qq -o DPkg::Lock::Timeout=600
DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq -o DPkg::Lock::Timeout=600 "${missing[@]}"
