#!/usr/bin/env bash
# Installs into a temporary prefix, checks that every file lands where hosts
# look for the configured layout, and loads the installed plug-ins.
# usage: install-and-load.sh CMAKE BUILD_DIR HOSTCHECK WORKDIR
set -euo pipefail
cmake=$1 build=$2 hostcheck=$3 work=$4

rm -rf "$work" && mkdir -p "$work"
prefix="$work/prefix"
"$cmake" --install "$build" --prefix "$prefix" > "$work/install.log"

layout=$(sed -n 's/^QOR_INSTALL_LAYOUT:STRING=//p' "$build/CMakeCache.txt")
case "$layout" in
    user)   lv2="$prefix/.lv2"    vst3="$prefix/.vst3"    bin="$prefix/.local/bin" ;;
    system) lv2="$prefix/lib/lv2" vst3="$prefix/lib/vst3" bin="$prefix/bin" ;;
    *) echo "unknown layout \"$layout\""; exit 1 ;;
esac

failed=0
expect() { local what=$1; shift; if "$@"; then echo "ok    $what"; else echo "FAIL  $what"; failed=1; fi; }

expect "$layout layout: LV2 bundle"        test -f "$lv2/QOR DIREV.lv2/manifest.ttl"
expect "$layout layout: LV2 binary"        test -x "$lv2/QOR DIREV.lv2/libQOR DIREV.so"
expect "$layout layout: VST3 bundle"       test -x "$vst3/QOR DIREV.vst3/Contents/x86_64-linux/QOR DIREV.so"
expect "$layout layout: qor-direv"         test -x "$bin/qor-direv"
expect "$layout layout: Standalone"        test -x "$bin/qor-direv-standalone"
expect "nothing else installed"            test "$(find "$prefix" -mindepth 1 -maxdepth 2 | wc -l)" -le 6

expect "installed qor-direv runs"          "$bin/qor-direv" --version
expect "lv2ls finds the installed bundle"  bash -c 'LV2_PATH="$1" lv2ls | grep -qx "https://qor.audio/plugins/direv"' _ "$lv2"
expect "installed VST3 passes the host checks" "$hostcheck" check vst3 "$vst3/QOR DIREV.vst3" --no-editor
expect "installed LV2 passes the host checks"  "$hostcheck" check lv2 "$lv2/QOR DIREV.lv2" --no-editor
exit $failed
