#!/usr/bin/env bash
# Installs the packages that building, testing and benchmarking need on
# Debian 12 (JUCE 7.0.5), Debian 13 (JUCE 8.0.6) or Debian unstable (the next
# JUCE, checked before users meet it). Run as root (or with sudo available);
# packages already present are skipped.
set -euo pipefail

SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi

apt_updated=0
apt_update() {
    [ "$apt_updated" -eq 1 ] && return
    $SUDO apt-get update -qq -o DPkg::Lock::Timeout=600
    apt_updated=1
}

# The sanitizer and fuzzer runtime belongs to the release's default clang.
# JACK's command-line tools (jack_wait) came with jackd2 up to Debian 12 and
# have a package of their own since.
. /etc/os-release
jack_tools=jack-example-tools
case "${VERSION_ID:-}" in
    12) clang_major=14; jack_tools=jackd2 ;;
    13) clang_major=19 ;;
    *)
        # Testing and unstable move on: ask which clang the release's own
        # clang package stands for.
        apt_update
        clang_major="$(apt-cache depends clang 2>/dev/null | sed -n 's/^ *Depends: clang-\([0-9][0-9]*\)$/\1/p' | head -n 1)"
        if [ -z "$clang_major" ]; then
            echo "install-deps: cannot tell the default clang of ${PRETTY_NAME:-this system}" >&2
            exit 1
        fi
        ;;
esac

packages=(
    g++ make cmake ninja-build pkg-config git python3 ccache
    juce-modules-source
    libgtest-dev libbenchmark-dev
    libflac-dev libvorbis-dev libogg-dev libsndfile1-dev sox libsox-fmt-all
    xvfb xauth x11-apps x11-utils xdotool imagemagick lilv-utils jalv jackd2 "$jack_tools"
    fonts-dejavu-core sordi lv2-dev liblilv-dev libx11-dev
    clang "libclang-rt-$clang_major-dev"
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

echo "install-deps: installing ${missing[*]} (${PRETTY_NAME:-unknown release})"
apt_update
DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq -o DPkg::Lock::Timeout=600 "${missing[@]}"
