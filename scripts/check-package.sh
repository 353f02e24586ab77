#!/usr/bin/env bash
# Builds the Debian package (CPack) and checks it: its contents and control
# data, lintian (no errors), and an install into a scratch root with dpkg,
# where the installed programs and plug-ins are tried, then a removal that
# must leave nothing behind.
# usage: scripts/check-package.sh [BUILD_DIR]
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}

[ -f "$build/CMakeCache.txt" ] || cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release
cmake --build "$build" -j"$(nproc)" --target package

version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")
deb="$build/qor-direv_${version}_$(dpkg --print-architecture).deb"
uri=https://qor.audio/plugins/direv
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

failed=0
expect() { local what=$1; shift; if "$@"; then echo "ok    $what"; else echo "FAIL  $what"; failed=1; fi; }

expect "the package is $deb" test -f "$deb"
[ -f "$deb" ] || exit 1

# Contents: where hosts, shells and man look, and nothing outside /usr.
dpkg-deb -c "$deb" | awk '{ $1=$2=$3=$4=$5=""; sub(/^ +/, ""); print }' | sed 's|^\./|/|' > "$work/contents"
for path in "/usr/lib/lv2/QOR DIREV.lv2/manifest.ttl" "/usr/lib/lv2/QOR DIREV.lv2/dsp.ttl" \
            "/usr/lib/lv2/QOR DIREV.lv2/ui.ttl" "/usr/lib/lv2/QOR DIREV.lv2/libQOR DIREV.so" \
            "/usr/lib/vst3/QOR DIREV.vst3/Contents/x86_64-linux/QOR DIREV.so" \
            /usr/bin/qor-direv /usr/bin/qor-direv-standalone \
            /usr/share/man/man1/qor-direv.1.gz /usr/share/bash-completion/completions/qor-direv \
            /usr/share/doc/qor-direv/copyright /usr/share/doc/qor-direv/changelog.gz; do
    expect "contains $path" grep -qxF "$path" "$work/contents"
done
expect "nothing outside /usr" bash -c '! grep -vE "^/(usr(/.*)?)?$" "$1"' _ "$work/contents"

# Control data: name, version, and dependencies computed from the binaries.
field() { dpkg-deb -f "$deb" "$1"; }
expect "package qor-direv"           test "$(field Package)" = qor-direv
expect "version $version"            test "$(field Version)" = "$version"
expect "depends on libc6"            bash -c 'grep -q "libc6 (>=" <<< "$1"' _ "$(field Depends)"
expect "depends on the FLAC library" bash -c 'grep -q "libflac" <<< "$1"' _ "$(field Depends)"
expect "depends on the X11 library"  bash -c 'grep -q "libx11" <<< "$1"' _ "$(field Depends)"
echo "      Depends: $(field Depends)"

# lintian: errors fail, warnings are shown.
lintian --fail-on error --tag-display-limit 0 "$deb" > "$work/lintian" 2>&1 && lintian_ok=1 || lintian_ok=0
sed 's/^/      /' "$work/lintian"
expect "lintian finds no error" test "$lintian_ok" -eq 1

# Install into a scratch root with dpkg, try what was installed, remove it.
root="$work/root"
mkdir -p "$root/var/lib/dpkg/info" "$root/var/lib/dpkg/updates"
touch "$root/var/lib/dpkg/status"
# The scratch root has no libraries installed: dependencies are not checked there.
scratch_dpkg() { dpkg --root="$root" --force-not-root --force-depends --log=/dev/null "$@" >> "$work/dpkg.log" 2>&1 || { cat "$work/dpkg.log"; return 1; }; }
expect "dpkg installs it into a scratch root" scratch_dpkg -i "$deb"
expect "dpkg lists it as installed"           bash -c 'dpkg --root="$1" -s qor-direv | grep -qx "Status: install ok installed"' _ "$root"

bin="$root/usr/bin"
expect "installed qor-direv --version prints $version" test "$("$bin/qor-direv" --version)" = "qor-direv $version"
expect "installed qor-direv renders the demo" "$bin/qor-direv" demo "$work/demo.wav" --seconds 1 -q
expect "lv2ls finds the installed plug-in"   bash -c 'LV2_PATH="$1" lv2ls | grep -qxF "$2"' _ "$root/usr/lib/lv2" "$uri"
mkdir "$work/specs" && ln -s /usr/lib/lv2/core.lv2 "$work/specs/"   # lilv names classes from it
expect "lv2info files it as a compressor"    bash -c 'LV2_PATH="$1" lv2info "$2" | grep -qE "^\s*Class:\s+Compressor Plugin$"' _ "$root/usr/lib/lv2:$work/specs" "$uri"
expect "man reads the installed page"        bash -c 'MANPATH="$1" man -P cat qor-direv 2>/dev/null | grep -q "qor-direv - run audio files"' _ "$root/usr/share/man"
expect "the completion loads in bash"        bash -c 'source "$1" && complete -p qor-direv > /dev/null' _ "$root/usr/share/bash-completion/completions/qor-direv"

expect "dpkg removes it" scratch_dpkg -r qor-direv
expect "nothing of it is left" test "$(find "$root/usr" -type f 2>/dev/null | wc -l)" -eq 0

echo "$( [ $failed -eq 0 ] && echo PASS || echo FAIL )  package $deb"
exit $failed
