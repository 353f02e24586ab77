#!/usr/bin/env bash
# Installs into a temporary prefix, checks that every file lands where hosts
# and shells look for the configured layout, and loads the installed plug-ins.
# With the user layout it also installs without a prefix under another HOME:
# the files must follow that HOME, not the one CMake was configured with.
# Only the component is installed, so build/install_manifest.txt (the list of
# a real install) is left alone.
# usage: install-and-load.sh CMAKE BUILD_DIR HOSTCHECK WORKDIR
set -euo pipefail
cmake=$1 build=$2 hostcheck=$3 work=$4

rm -rf "$work" && mkdir -p "$work"
manifest="$build/install_manifest.txt"
manifest_before=$( [ -f "$manifest" ] && sha256sum < "$manifest" || echo none)

layout=$(sed -n 's/^QOR_INSTALL_LAYOUT:STRING=//p' "$build/CMakeCache.txt")
configured_prefix=$(sed -n 's/^CMAKE_INSTALL_PREFIX:[A-Z]*=//p' "$build/CMakeCache.txt")

failed=0
expect() { local what=$1; shift; if "$@"; then echo "ok    $what"; else echo "FAIL  $what"; failed=1; fi; }

# Checks one install of the configured layout under PREFIX.
check_install() {
    local prefix=$1 lv2 vst3 bin share
    case "$layout" in
        user)   lv2="$prefix/.lv2"    vst3="$prefix/.vst3"    bin="$prefix/.local/bin" share="$prefix/.local/share" ;;
        system) lv2="$prefix/lib/lv2" vst3="$prefix/lib/vst3" bin="$prefix/bin"        share="$prefix/share" ;;
        *) echo "unknown layout \"$layout\""; exit 1 ;;
    esac
    expect "$layout layout: LV2 bundle"        test -f "$lv2/QOR DIREV.lv2/manifest.ttl"
    expect "$layout layout: LV2 binary"        test -x "$lv2/QOR DIREV.lv2/libQOR DIREV.so"
    expect "$layout layout: VST3 bundle"       test -x "$vst3/QOR DIREV.vst3/Contents/x86_64-linux/QOR DIREV.so"
    expect "$layout layout: qor-direv"         test -x "$bin/qor-direv"
    expect "$layout layout: Standalone"        test -x "$bin/qor-direv-standalone"
    expect "$layout layout: manual page"       test -f "$share/man/man1/qor-direv.1.gz"
    expect "$layout layout: bash completion"   test -f "$share/bash-completion/completions/qor-direv"
    expect "$layout layout: licence, changes"  test -f "$share/doc/qor-direv/LICENSE" -a -f "$share/doc/qor-direv/CHANGELOG.md"
    expect "nothing else installed"            test "$(find "$prefix" -type f | wc -l)" -eq "$(find "$lv2" "$vst3" "$bin" "$share" -type f | wc -l)"
    expect "man finds the installed page"      bash -c 'MANPATH="$1/man" man -w qor-direv | grep -qF "$1/man/man1/qor-direv.1.gz"' _ "$share"
    expect "installed qor-direv runs"          "$bin/qor-direv" --version
    LV2DIR=$lv2 VST3DIR=$vst3
}

"$cmake" --install "$build" --prefix "$work/prefix" --component qor-direv > "$work/install.log"
check_install "$work/prefix"
expect "lv2ls finds the installed bundle"  bash -c 'LV2_PATH="$1" lv2ls | grep -qx "https://qor.audio/plugins/direv"' _ "$LV2DIR"
expect "installed VST3 passes the host checks" "$hostcheck" check vst3 "$VST3DIR/QOR DIREV.vst3" --no-editor
expect "installed LV2 passes the host checks"  "$hostcheck" check lv2 "$LV2DIR/QOR DIREV.lv2" --no-editor

if [ "$layout" = user ] && [ "$configured_prefix" = "~" ]; then
    mkdir -p "$work/other-home"
    HOME="$work/other-home" "$cmake" --install "$build" --component qor-direv > "$work/install-home.log"
    check_install "$work/other-home"
    expect "the install announced the other HOME" grep -qF "$work/other-home/.lv2" "$work/install-home.log"
else
    echo "skip  install without a prefix (layout $layout, prefix $configured_prefix)"
fi

expect "build/install_manifest.txt untouched" \
    test "$( [ -f "$manifest" ] && sha256sum < "$manifest" || echo none)" = "$manifest_before"
exit $failed
