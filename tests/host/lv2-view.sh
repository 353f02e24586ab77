#!/usr/bin/env bash
# The LV2 bundle as lilv's tools see it: lv2ls finds the URI, lv2info shows the
# plug-in, its ports, factory presets, X11 UI, author and homepage, and the
# Turtle declares the nine parameters with ranges, defaults and units, the
# plug-in's class, licence and a release version.
# usage: lv2-view.sh BUNDLE URI PROJECT_VERSION
set -euo pipefail
bundle=$1 uri=$2 version=$3
# lilv names the class from the LV2 core vocabulary, so it goes on the path
# too, through a folder of its own: the system folder may hold an installed
# copy of the plug-in.
specs=$(mktemp -d)
trap 'rm -rf "$specs"' EXIT
ln -s /usr/lib/lv2/core.lv2 "$specs/"
export LV2_PATH
LV2_PATH="$(cd "$(dirname "$bundle")" && pwd):$specs"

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
expect "filed as a compressor"          has '^\s*Class:\s+Compressor Plugin$'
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

# Units: frequencies in Hz, thresholds in dB, ratios in a unit of their own.
lv2=http://lv2plug.in/ns/lv2core# units=http://lv2plug.in/ns/extensions/units#
unit_of() { sed -n "s|^<$uri:$1> <${units}unit> <\(.*\)> \.\$|\1|p" <<< "$triples"; }
for id in xlo xhi; do expect "$id is in Hz" test "$(unit_of $id)" = "${units}hz"; done
for id in thrL thrM thrH; do expect "$id is in dB" test "$(unit_of $id)" = "${units}db"; done
ratio=$(unit_of ratL)
for id in ratL ratM ratH; do expect "$id is a ratio" test -n "$ratio" -a "$(unit_of $id)" = "$ratio"; done
expect "the ratio unit is a units:Unit with a symbol" \
    bash -c 'grep -qF "<$1> <http://www.w3.org/1999/02/22-rdf-syntax-ns#type> <$2Unit>" <<< "$3" &&
             grep -qF "<$1> <$2symbol> \":1\"" <<< "$3"' _ "$ratio" "$units" "$triples"
expect "bypass has no unit" test -z "$(unit_of bypass)"

# Licence, and a version that reads as a release by the LV2 rules (minor
# version even and not 0, micro version even) next to the project's own.
plugin_value() { sed -n "s|^<$uri> <$1> \(.*\) \.\$|\1|p" <<< "$triples" | sort -u; }
expect "licence GPL 3 or later" test "$(plugin_value http://usefulinc.com/ns/doap#license)" = "<http://spdx.org/licenses/GPL-3.0-or-later>"
minor=$(plugin_value "${lv2}minorVersion" | grep -oE '^"[0-9]+' | tr -d '"')
micro=$(plugin_value "${lv2}microVersion" | grep -oE '^"[0-9]+' | tr -d '"')
expect "one minor and one micro version" test "$(wc -w <<< "$minor $micro")" -eq 2
expect "a release version ($minor.$micro)" test $((minor > 0 && minor % 2 == 0 && micro % 2 == 0)) -eq 1
expect "revision $version" grep -qF "\"$version\"" <<< "$triples"

# Every Turtle file parses.
for f in "$bundle"/*.ttl; do
    expect "$(basename "$f") is valid Turtle" bash -c 'sordi -i turtle -o ntriples "file://$1" "file://$1" 2>&1 > /dev/null | { ! grep -q .; }' _ "$f"
done
exit $failed
