#!/usr/bin/env bash
# One version everywhere: the project's, qor-direv --version, the VST3 as
# JUCE's host reads it, and the LV2 bundle's doap:revision.
# usage: versions-agree.sh PROJECT_VERSION QOR_DIREV HOSTCHECK VST3_BUNDLE LV2_BUNDLE
set -euo pipefail
version=$1 tool=$2 hostcheck=$3 vst3=$4 lv2=$5

failed=0
expect() { local what=$1; shift; if "$@"; then echo "ok    $what"; else echo "FAIL  $what"; failed=1; fi; }

cli=$("$tool" --version)
vst3_version=$("$hostcheck" info vst3 "$vst3" | sed -n 's/^version: *//p')
revision=$(sordi -i turtle -o ntriples "file://$lv2/dsp.ttl" "file://$lv2/dsp.ttl" 2>/dev/null |
           sed -n 's|.*<http://usefulinc.com/ns/doap#revision> "\([^"]*\)".*|\1|p')

expect "qor-direv --version: $cli"      test "$cli" = "qor-direv $version"
expect "VST3 version: $vst3_version"    test "$vst3_version" = "$version"
expect "LV2 doap:revision: $revision"   test "$revision" = "$version"
exit $failed
