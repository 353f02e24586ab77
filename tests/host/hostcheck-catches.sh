#!/usr/bin/env bash
# The host checks fail on a bundle that hosts would see wrongly: a copy of the
# LV2 bundle whose Turtle gives "xlo" another default and renames a preset.
# usage: hostcheck-catches.sh HOSTCHECK BUNDLE WORKDIR
set -uo pipefail
hostcheck=$1 bundle=$2 work=$3

rm -rf "$work" && mkdir -p "$work"
copy="$work/$(basename "$bundle")"
cp -r "$bundle" "$copy"
sed -i '/^plug:xlo$/,/^$/ s/lv2:default 200 ;/lv2:default 250 ;/' "$copy/dsp.ttl"
sed -i 's/rdfs:label "Punchy" ;/rdfs:label "Punchy Old" ;/' "$copy/manifest.ttl"

output=$("$hostcheck" check lv2 "$copy" --no-editor)
status=$?

failed=0
expect() { local what=$1; shift; if "$@"; then echo "ok    $what"; else echo "FAIL  $what"; failed=1; fi; }
expect "the tampered bundle fails the checks (exit 1)"   test "$status" -eq 1
expect "the wrong default is reported"    grep -qF 'FAIL  "xlo" defaults to 200' <<< "$output"
expect "the renamed preset is reported"   grep -qF 'FAIL  programs are Master Glue' <<< "$output"
[ $failed -eq 0 ] || echo "$output"
exit $failed
