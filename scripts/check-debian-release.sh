#!/usr/bin/env bash
# The project on another Debian release, with that release's own compiler and
# JUCE: makes (or reuses, the same day) a minimal root of the release with the
# project's dependencies installed by scripts/install-deps.sh, builds there,
# runs the whole test suite there, and checks that the root's qor-direv renders
# the demo (24-bit and float) with the default settings and every factory
# preset, and saves the state, byte for byte as the default build (build/,
# Debian 12) does. Prints how long each step took.
#
#   scripts/check-debian-release.sh trixie|sid
#
# trixie is Debian 13 (JUCE 8.0.6, GCC 14); sid is Debian unstable (the next
# JUCE). Needs root. The root's build tree is build-debian13 (trixie) or
# build-debian-unstable (sid) in this checkout; its compiler cache stays in
# $QOR_CCACHE_ROOT/ccache-RELEASE (default /var/cache/qor-direv) for later runs.
set -euo pipefail

case "${1:-}" in
    trixie) tree=build-debian13 ;;
    sid)    tree=build-debian-unstable ;;
    *) echo "usage: $0 trixie|sid" >&2; exit 2 ;;
esac
release="$1"
cd "$(dirname "$0")/.."
src="$(pwd)"
jobs="${JOBS:-$(nproc)}"
ccache_dir="${QOR_CCACHE_ROOT:-/var/cache/qor-direv}/ccache-$release"

started=$(date +%s)
step_name=""
step_start=$started
times=()
step() {
    local now; now=$(date +%s)
    [ -z "$step_name" ] || times+=("$(printf '%6ds  %s' $((now - step_start)) "$step_name")")
    step_name="$1"; step_start=$now
    [ -z "$1" ] || printf '\n== %s (%s)\n' "$1" "$(date -u +%H:%M:%S)"
}

step "Default build (Debian 12 host): qor-direv"
[ -f build/CMakeCache.txt ] || cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release
cmake --build build -j"$jobs" --target qor-direv

step "Debian $release root"
root="$(scripts/debian-root.sh prepare "$release" build)"
echo "$root ($(. "$root/etc/os-release"; echo "$PRETTY_NAME"))"

mkdir -p "$ccache_dir"
# in_root [--bind HOST_DIR:ROOT_DIR]... -- COMMAND...: runs in this checkout
# (/src in the root) with the release's compiler cache.
in_root() {
    local binds=()
    while [ "$1" != -- ]; do binds+=("$1" "$2"); shift 2; done
    shift
    scripts/debian-root.sh run "$root" --bind "$src:/src" --bind "$ccache_dir:/ccache" "${binds[@]}" -- \
        env -C /src CCACHE_DIR=/ccache HOME=/root "$@"
}

step "Build in the root ($tree)"
in_root -- cmake -S . -B "$tree" -G Ninja -DCMAKE_BUILD_TYPE=Release
in_root -- cmake --build "$tree" -j"$jobs"
in_root -- ccache --show-stats | grep -iE 'hits|misses' || true

step "Test suite in the root"
in_root -- ctest --test-dir "$tree" --output-on-failure -j"$jobs"

step "Renders: default build against $tree"
out="$(mktemp -d /tmp/qor-release-compare.XXXXXX)"
trap 'rm -rf "$out"' EXIT
. scripts/render-compare-lib.sh
render_side build "$out" "$out" build/qor-direv
# The root's qor-direv runs with the root's libraries; its files land in $out.
render_side "$tree" "$out" /out in_root --bind "$out:/out" -- "/src/$tree/qor-direv"
compare_sides "$out" build "$tree"

step ""
echo
echo "Debian $release checked; seconds per step:"
printf '%s\n' "${times[@]}"
printf '%6ds  in all\n' $(( $(date +%s) - started ))
