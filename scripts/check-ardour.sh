#!/usr/bin/env bash
# Loads the built VST3 into Ardour 7 (its headless Lua interpreter, dummy audio
# backend) and checks the factory presets as Ardour applies them: a fresh
# instance given "Master Glue" (program 0, the one it reports as current) must
# take the same values as one given "Punchy" first and "Master Glue" after.
# Then it saves a session after choosing "Punchy" and moving X-Low, reopens it
# and reports whether the moved value survived (see docs/hosts.md: Ardour 7.3
# applies the remembered preset again while it reopens a session).
#
#   scripts/check-ardour.sh [VST3_BUNDLE]
#
# Not part of CI (Ardour is a large install): apt install ardour. Exit 0 pass,
# 1 fail, 77 skipped (no Ardour).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
bundle=${1:-$root/build/source/QorDirev_artefacts/Release/VST3/QOR DIREV.vst3}
scanner=/usr/lib/ardour7/ardour-vst3-scanner
command -v ardour7-lua > /dev/null && [ -x "$scanner" ] || { echo "SKIP: Ardour 7 is not installed"; exit 77; }
[ -d "$bundle" ] || { echo "no VST3 bundle at $bundle" >&2; exit 1; }

work=$(mktemp -d /tmp/qor-ardour.XXXXXX)
trap 'rm -rf "$work"' EXIT
export HOME="$work/home" LV2_PATH=/usr/lib/lv2
mkdir -p "$HOME/.vst3"
cp -r "$bundle" "$HOME/.vst3/"
# Ardour takes a scan result only when it is newer than the module.
find "$HOME/.vst3" -type f -exec touch -d "-10 seconds" {} +
LD_LIBRARY_PATH=/usr/lib/ardour7 "$scanner" -f -q "$HOME/.vst3/$(basename "$bundle")"

# Shared Lua: start the dummy engine, find the VST3, helpers.
cat > "$work/common.lua" <<'EOF'
AudioEngine:set_backend ("None (Dummy)", "", "")
AudioEngine:start (false)
function find_uid ()
  for p in ARDOUR.LuaAPI.list_plugins ():iter () do
    if p.name == "QOR DIREV" and p.type == ARDOUR.PluginType.VST3 then return p.unique_id end
  end
end
function values (proc)
  local v = {}
  for i = 0, 7 do v[i] = (ARDOUR.LuaAPI.get_processor_param (proc, i, true)) end
  return v
end
function text (v)
  local t = ""
  for i = 0, 7 do t = t .. string.format (" %.4f", v[i]) end
  return t
end
function same (a, b)
  for i = 0, 7 do if math.abs (a[i] - b[i]) > 1e-4 then return false end end
  return true
end
-- Waits until the values differ from `before` (a safety bound of 5 s).
function changed_from (proc, before)
  for _ = 1, 100 do
    local now = values (proc)
    if not same (now, before) then return now end
    ARDOUR.LuaAPI.usleep (50000)
  end
  return values (proc)
end
function add_instance (s, name)
  local tl = s:new_audio_track (2, 2, nil, 1, name, ARDOUR.PresentationInfo.max_order, ARDOUR.TrackMode.Normal, true)
  local proc = ARDOUR.LuaAPI.new_plugin (s, find_uid (), ARDOUR.PluginType.VST3, "")
  assert (not proc:isnil (), "Ardour does not find the VST3")
  tl:front ():add_processor_by_index (proc, 0, nil, true)
  return proc, proc:to_insert ():plugin (0)
end
EOF

cat > "$work/presets.lua" <<EOF
dofile ("$work/common.lua")
local s = create_session ("$work/presets", "presets", 48000)
local a, pa = add_instance (s, "a")
local fresh = values (a)
pa:load_preset (pa:preset_by_label ("Master Glue"))
local first = changed_from (a, fresh)
local b, pb = add_instance (s, "b")
pb:load_preset (pb:preset_by_label ("Punchy"))
local punchy = changed_from (b, values (b))
pb:load_preset (pb:preset_by_label ("Master Glue"))
local second = changed_from (b, punchy)
print ("fresh instance:              " .. text (fresh))
print ("Master Glue first:           " .. text (first))
print ("Punchy, then Master Glue:    " .. text (second))
print (same (first, second) and not same (first, fresh) and "RESULT pass" or "RESULT fail")
close_session ()
EOF

cat > "$work/save.lua" <<EOF
dofile ("$work/common.lua")
local s = create_session ("$work/reopen", "reopen", 48000)
local a, pa = add_instance (s, "a")
pa:load_preset (pa:preset_by_label ("Punchy"))
local punchy = changed_from (a, values (a))
ARDOUR.LuaAPI.set_processor_param (a, 0, 0.9)
print ("saved:    " .. text (changed_from (a, punchy)))
s:save_state ("", false, false, false, false, false)
close_session ()
EOF

cat > "$work/reopen.lua" <<EOF
dofile ("$work/common.lua")
local s = load_session ("$work/reopen", "reopen")
for r in s:get_routes ():iter () do
  local proc = r:nth_plugin (0)
  if not proc:isnil () then
    ARDOUR.LuaAPI.usleep (500000)
    print ("reopened: " .. text (values (proc)))
  end
end
close_session ()
EOF

run() { ardour7-lua "$1" 2>&1 | grep -E "^(fresh|Master|Punchy|RESULT|saved|reopened|Error)" || true; }
echo "-- presets as Ardour applies them (values normalised 0..1: X-Low X-High Low Thr Low Ratio Mid Thr Mid Ratio High Thr High Ratio)"
out=$(run "$work/presets.lua"); echo "$out"
echo "-- a session saved after Punchy and a moved X-Low, reopened"
run "$work/save.lua"
run "$work/reopen.lua"
grep -q "RESULT pass" <<< "$out"
