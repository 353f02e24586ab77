#!/usr/bin/env bash
# Makes the release archive (cmake --build BUILD --target dist) and proves it:
#  - on this machine: its checksums, its files, and that every binary in it
#    needs glibc 2.35 at most and no shared library beyond glibc, ALSA and the
#    private copies it carries (read from the binaries' symbol versions and
#    NEEDED entries);
#  - in minimal roots of Debian 13 and Debian unstable holding nothing but
#    lilv's tools (scripts/debian-root.sh): an ordinary user installs it with
#    install.sh, lv2ls lists the plug-in, a plain LV2 host renders through the
#    installed plug-in and the installed qor-direv renders, both bit for bit
#    what this Debian's build renders, a plain VST3 host loads the installed
#    VST3 and runs a block, and the uninstaller leaves the home as it was; then
#    the same for an install for all users (--system) into /usr/local.
# Debian unstable is skipped, and says so, when it cannot be installed today;
# Debian 13 never is. Prints the time of each step. Needs root (the roots).
# usage: scripts/check-dist.sh [BUILD_DIR]
set -euo pipefail
cd "$(dirname "$0")/.."
root_dir=$(pwd)
build=${1:-build}
uri=https://qor.audio/plugins/direv
max_glibc=2.35

failed=0
expect() { local what=$1; shift; if "$@"; then echo "ok    $what"; else echo "FAIL  $what"; failed=1; fi; }
timings=()
step_start() { step_t0=$(date +%s); }
step_end() { timings+=("$(printf '%5ds  %s' $(( $(date +%s) - step_t0 )) "$1")"); }

[ -f "$build/CMakeCache.txt" ] || cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release
build=$(cd "$build" && pwd)

step_start
# The references: this Debian's own (dynamic) build of the renderer and the LV2 plug-in.
cmake --build "$build" -j"$(nproc)" --target qor-direv QorDirev_LV2 > /dev/null
cmake --build "$build" --target dist > "$build/dist.log" 2>&1 || { tail -n 40 "$build/dist.log"; echo "FAIL  cmake --build $build --target dist"; exit 1; }
step_end "build the archive (and this Debian's references)"
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")
archive=$build/qor-direv-$version-linux-$(uname -m).tar.gz
expect "the archive is $archive" test -f "$archive"
[ -f "$archive" ] || exit 1
name=$(basename "$archive" .tar.gz)

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
chmod 755 "$work"

# ---- on this machine ----
expect "its .sha256 matches" bash -c 'cd "$(dirname "$1")" && sha256sum --quiet -c "$1.sha256"' _ "$archive"
tar -C "$work" -xzf "$archive"
top=$work/$name
expect "SHA256SUMS lists every file and matches" bash -c '
    cd "$1" && sha256sum --quiet -c SHA256SUMS &&
    diff <(find . -type f ! -name SHA256SUMS | sed "s|^\./||" | LC_ALL=C sort) <(cut -c67- SHA256SUMS | LC_ALL=C sort)' _ "$top"
for path in "lv2/QOR DIREV.lv2/manifest.ttl" "lv2/QOR DIREV.lv2/libQOR DIREV.so" \
            "vst3/QOR DIREV.vst3/Contents/x86_64-linux/QOR DIREV.so" bin/qor-direv bin/qor-direv-standalone \
            lib/qor-direv/libsndfile.so.1 share/man/man1/qor-direv.1.gz share/man/man1/qor-direv-standalone.1.gz \
            share/bash-completion/completions/qor-direv share/doc/qor-direv/LICENSE LICENSE INSTALL install.sh uninstall.sh; do
    expect "contains $path" test -f "$top/$path"
done
expect "install.sh and uninstall.sh are executable" test -x "$top/install.sh" -a -x "$top/uninstall.sh"

# Every ELF file: glibc symbol versions up to $max_glibc, and only glibc, ALSA
# or the archive's own private libraries as shared libraries.
allowed_needed='^(libc\.so\.6|libm\.so\.6|libdl\.so\.2|libpthread\.so\.0|librt\.so\.1|ld-linux-x86-64\.so\.2|libasound\.so\.2)$'
binary_deps_ok() {
    local file=$1 newest needed ok=0
    newest=$(objdump -T "$file" | grep -o 'GLIBC_[0-9][0-9.]*' | sed 's/GLIBC_//' | sort -uV | tail -1)
    if [ "$(printf '%s\n%s\n' "$newest" "$max_glibc" | sort -V | tail -1)" != "$max_glibc" ]; then
        echo "      $file needs glibc $newest"; ok=1
    fi
    while read -r needed; do
        [[ $needed =~ $allowed_needed ]] && continue
        [ -f "$top/lib/qor-direv/$needed" ] && continue
        echo "      $file needs $needed"; ok=1
    done < <(objdump -p "$file" | awk '$1 == "NEEDED" { print $2 }')
    echo "      ${file#"$top"/}: glibc $newest, $(objdump -p "$file" | awk '$1 == "NEEDED" { printf "%s ", $2 }')"
    return $ok
}
elves=0
while IFS= read -r -d '' file; do
    [ "$(head -c4 "$file" | od -An -c | tr -d ' ')" = '177ELF' ] || continue
    elves=$((elves + 1))
    expect "${file#"$top"/}: glibc <= $max_glibc, nothing but glibc, ALSA and its own libraries" binary_deps_ok "$file"
done < <(find "$top" -type f -print0 | sort -z)
expect "binaries checked: $elves (4 and the private libraries)" test "$elves" -gt 4
expect "qor-direv finds its private libraries (RPATH)" \
    bash -c 'objdump -p "$1" | grep -E "^\s*RPATH\s+\\\$ORIGIN/\.\./lib/qor-direv$" > /dev/null' _ "$top/bin/qor-direv"

# ---- the test signal and this Debian's renders ----
step_start
mkdir -p "$work/tools" "$work/out" "$work/ref"
chmod 777 "$work/out"
cc -O2 -Wall -I tests/host -o "$work/tools/lv2-render" bench/compare/lv2-block-host.c $(pkg-config --cflags --libs lilv-0) -lm
sdk=/usr/share/juce/modules/juce_audio_processors/format_types/VST3_SDK
g++ -std=c++17 -O1 -I "$sdk" -o "$work/tools/vst3-load" tests/host/vst3-load.cpp \
    "$sdk/pluginterfaces/base/funknown.cpp" "$sdk/pluginterfaces/base/coreiids.cpp" -ldl -static-libstdc++ -static-libgcc
# 4 s of stereo float: tones, a loud burst and noise (fixed seed), raw and as WAV.
python3 - "$work/in.f32" "$work/in.wav" <<'EOF'
import math, random, struct, sys
rate, frames = 48000, 4 * 48000
random.seed(27)
data = []
for n in range(frames):
    t = n / rate
    level = 0.9 if 1.0 <= t < 2.0 else 0.2
    l = level * (0.6 * math.sin(2 * math.pi * 90 * t) + 0.3 * math.sin(2 * math.pi * 1500 * t)) + 0.05 * random.uniform(-1, 1)
    r = level * (0.5 * math.sin(2 * math.pi * 220 * t) + 0.3 * math.sin(2 * math.pi * 9000 * t)) + 0.05 * random.uniform(-1, 1)
    data += [l, r]
raw = struct.pack("<%df" % len(data), *data)
open(sys.argv[1], "wb").write(raw)
fmt = struct.pack("<HHIIHH", 3, 2, rate, rate * 8, 8, 32)
wav = b"RIFF" + struct.pack("<I", 4 + 8 + len(fmt) + 8 + len(raw)) + b"WAVE" + b"fmt " + struct.pack("<I", len(fmt)) + fmt + b"data" + struct.pack("<I", len(raw)) + raw
open(sys.argv[2], "wb").write(wav)
EOF
# name | settings (parameter IDs), for the LV2 host and qor-direv alike
cases=("defaults|" "all-nine|xlo=321 xhi=4321 thrL=-30 ratL=4.5 thrM=-25 ratM=6 thrH=-20.5 ratH=8")
printf '%s\n' "${cases[@]}" > "$work/cases"
render_all() {  # QOR_DIREV LV2_RENDER OUT_DIR, with LV2_PATH set
    local direv=$1 host=$2 out=$3 entry case_name sets
    while IFS= read -r entry; do
        case_name=${entry%%|*}
        read -r -a sets <<< "${entry#*|}"
        # The parameters reach the LV2 as patch:Set messages with the first block.
        "$host" "$uri" "$in/in.f32" --warmup 0 --out "$out/lv2-$case_name.f32" ${sets[@]/#/--patch $uri:} > /dev/null
        "$direv" render "$in/in.wav" "$out/direv-$case_name.wav" --float --no-metadata -f -q ${sets[@]/#/--set }
        "$direv" render "$in/in.wav" "$out/direv-$case_name.flac" --no-metadata -f -q ${sets[@]/#/--set }
    done < "$in/cases"
}
in=$work
LV2_PATH="$build/source/QorDirev_artefacts/Release/LV2" render_all "$build/qor-direv" "$work/tools/lv2-render" "$work/ref" \
    || { echo "FAIL  the Debian 12 build's renders"; exit 1; }
step_end "tools, signal and this Debian's renders"

# The commands the ordinary user runs in a root; /dist is $work there.
cat > "$work/as-user.sh" <<EOF
set -euo pipefail
[ "\$(id -u)" != 0 ] || { echo "as-user.sh runs as root, not as an ordinary user" >&2; exit 1; }
out=/dist/out/\$1
mkdir -p "\$out"
find "\$HOME" | LC_ALL=C sort > "\$out/home-before"
unpack=\$(mktemp -d)
tar -C "\$unpack" -xzf "/dist/$(basename "$archive")"
"\$unpack/$name/install.sh" > "\$out/install.log"
rm -rf "\$unpack"
lv2ls > "\$out/lv2ls"
"\$HOME/.local/bin/qor-direv" --version > "\$out/version"
$(declare -f render_all)
in=/dist uri=$uri
render_all "\$HOME/.local/bin/qor-direv" /dist/tools/lv2-render "\$out"
/dist/tools/vst3-load "\$HOME/.vst3/QOR DIREV.vst3" > "\$out/vst3-load" 2>&1
sh "\$HOME/.local/share/qor-direv/uninstall.sh" > "\$out/uninstall.log"
find "\$HOME" | LC_ALL=C sort > "\$out/home-after"
EOF
# An install for all users: root installs, the user finds and loads it.
cat > "$work/system.sh" <<EOF
set -euo pipefail
out=/dist/out/system
mkdir -p "\$out" && chmod 777 "\$out"
find /usr/local | LC_ALL=C sort > "\$out/before"
unpack=\$(mktemp -d)
tar -C "\$unpack" -xzf "/dist/$(basename "$archive")"
"\$unpack/$name/install.sh" --system > "\$out/install.log"
rm -rf "\$unpack"
runuser -u qor-user -- sh -c 'lv2ls > /dist/out/system/lv2ls && /dist/tools/vst3-load "/usr/local/lib/vst3/QOR DIREV.vst3" > /dist/out/system/vst3-load 2>&1 && qor-direv --version > /dist/out/system/version'
sh /usr/local/share/qor-direv/uninstall.sh --system > "\$out/uninstall.log"
find /usr/local | LC_ALL=C sort > "\$out/after"
EOF
cp "$archive" "$work/"
chmod 644 "$work/as-user.sh" "$work/system.sh" "$work/$(basename "$archive")" "$work"/*.f32 "$work"/*.wav "$work/cases"

for release in trixie sid; do
    step_start
    rc=0
    root=$(scripts/debian-root.sh prepare "$release" plain lilv-utils) || rc=$?
    step_end "$release: minimal root with lilv-utils (debootstrap, or today's copy)"
    if [ $rc -eq 3 ] && [ "$release" = sid ]; then
        echo "SKIP  Debian unstable cannot be installed today (debootstrap or apt failed); its checks did not run"
        continue
    fi
    expect "$release: the root is ready" test $rc -eq 0
    [ $rc -eq 0 ] || continue

    step_start
    rm -rf "$work/out/$release" "$work/out/system"
    # A fresh user each time: the root is kept for the day.
    in_root() { scripts/debian-root.sh run "$root" --bind "$work:/dist" -- "$@"; }
    in_root sh -c 'userdel -r qor-user > /dev/null 2>&1; useradd -m -s /bin/bash qor-user'
    user_rc=0
    in_root runuser -u qor-user -- bash /dist/as-user.sh "$release" > "$work/$release.log" 2>&1 || user_rc=$?
    sed 's/^/      /' "$work/$release.log"
    o=$work/out/$release
    expect "$release: as a user: install, use and uninstall ran through" test $user_rc -eq 0
    expect "$release: install.sh put everything in place" grep -q "QOR DIREV installed" "$o/install.log"
    expect "$release: lv2ls lists $uri" grep -qxF "$uri" "$o/lv2ls"
    expect "$release: the installed qor-direv runs ($(cat "$o/version" 2>/dev/null))" test -s "$o/version"
    while IFS= read -r entry; do
        c=${entry%%|*}
        expect "$release: LV2 render through the installed plug-in ($c) is bit-identical to Debian 12's" cmp -s "$work/ref/lv2-$c.f32" "$o/lv2-$c.f32"
        expect "$release: the archive's qor-direv renders WAV ($c) bit-identical to Debian 12's" cmp -s "$work/ref/direv-$c.wav" "$o/direv-$c.wav"
        expect "$release: the archive's qor-direv renders FLAC ($c) bit-identical to Debian 12's" cmp -s "$work/ref/direv-$c.flac" "$o/direv-$c.flac"
    done < "$work/cases"
    expect "$release: a plain VST3 host loads the installed VST3 and runs a block ($(cat "$o/vst3-load" 2>/dev/null | sed 's/.*: //'))" \
        grep -q "output peak" "$o/vst3-load"
    expect "$release: uninstall leaves the home as it was" diff "$o/home-before" "$o/home-after"

    sys_rc=0
    in_root bash /dist/system.sh > "$work/$release-system.log" 2>&1 || sys_rc=$?
    sed 's/^/      /' "$work/$release-system.log"
    s=$work/out/system
    expect "$release: --system install, use and uninstall ran through" test $sys_rc -eq 0
    expect "$release: --system: lv2ls lists $uri" grep -qxF "$uri" "$s/lv2ls"
    expect "$release: --system: the VST3 loads" grep -q "output peak" "$s/vst3-load"
    expect "$release: --system: qor-direv is on the PATH" test -s "$s/version"
    expect "$release: --system: uninstall leaves /usr/local as it was" diff "$s/before" "$s/after"
    in_root userdel -r qor-user > /dev/null 2>&1 || true
    step_end "$release: install, renders, VST3 load, uninstall (user and --system)"
done

echo "time per step:"
printf '  %s\n' "${timings[@]}"
echo "$( [ $failed -eq 0 ] && echo PASS || echo FAIL )  release archive $archive"
exit $failed
