#!/usr/bin/env bash
# The LV2 bundle as lilv's tools see it: lv2ls finds the URI, lv2info shows the
# plug-in, its ports, factory presets, X11 UI, author and homepage, and the
# Turtle declares the nine parameters with ranges and defaults.
# usage: lv2-view.sh BUNDLE URI
set -euo pipefail
bundle=$1 uri=$2
export LV2_PATH
LV2_PATH=$(cd "$(dirname "$bundle")" && pwd)

failed=0
expect() { # description, command...
    local what=$1; shift
    if "$@"; then echo "ok    $what"; else echo "FAIL  $what"; failed=1; fi
}

expect "lv2ls lists $uri" grep -qxF "$uri" <(lv2ls)
info=$(lv2info "$uri")
has() { grep -qE "$1" <<< "$info"; }

expect "name QOR DIREV"                 has '^\s*Name:\s+QOR DIREV$'
expect "author name"                    has '^\s*Author:\s+QOR Audio$'
expect "author homepage"                has '^\s*Author Homepage:\s+https://qor\.audio$'
expect "author email is a mailto URI"   has '^\s*Author Email:\s+mailto:'
expect "X11 UI"                         has 'Class:\s+http://lv2plug\.in/ns/extensions/ui#X11UI'
expect "four audio ports"               test "$(grep -c 'lv2core#AudioPort' <<< "$info")" -eq 4
expect "no MIDI port"                   bash -c '! grep -qi midi <<< "$1"' _ "$info"
expect "a latency port" has 'Has latency:\s+yes'
for preset in "Master Glue" "Punchy" "Tame Highs" "Bass Tight" "Gentle"; do
    expect "preset \"$preset\"" has "^\s+$preset\$"
done
expect "five presets" test "$(sed -n '/Presets:/,/Port 0:/p' <<< "$info" | grep -vE 'Presets:|Port 0:' | grep -cE '\S')" -eq 5

# lv2info does not print lv2:Parameter; read the Turtle through lilv's own
# parser (sordi) and check each parameter has a label, range and default.
triples=$(for f in "$bundle"/*.ttl; do sordi -i turtle -o ntriples "file://$f" "file://$f" || true; done)
params=$(grep -F '<http://www.w3.org/1999/02/22-rdf-syntax-ns#type> <http://lv2plug.in/ns/lv2core#Parameter>' <<< "$triples" | cut -d' ' -f1)
expect "nine parameters" test "$(wc -l <<< "$params")" -eq 9
for p in $params; do
    for prop in 'http://www.w3.org/2000/01/rdf-schema#label' 'http://lv2plug.in/ns/lv2core#minimum' \
                'http://lv2plug.in/ns/lv2core#maximum' 'http://lv2plug.in/ns/lv2core#default'; do
        expect "$p has <$prop>" grep -qF "$p <$prop>" <<< "$triples"
    done
done

# Every Turtle file parses.
for f in "$bundle"/*.ttl; do
    expect "$(basename "$f") is valid Turtle" bash -c 'sordi -i turtle -o ntriples "file://$1" "file://$1" 2>&1 > /dev/null | { ! grep -q .; }' _ "$f"
done
exit $failed
