#!/usr/bin/env bash
# Makes the release archive BUILD_DIR/qor-direv-<version>-linux-x86_64.tar.gz
# (and its .sha256) from a build tree of its own, BUILD_DIR/dist-static,
# configured with QOR_STATIC_DEPS: the plug-ins and programs need only glibc,
# libm and what JUCE uses on a desktop (X11, ALSA, JACK). qor-direv's
# libsndfile and its codec libraries, of which Debian ships no static
# archives, travel as private copies in lib/qor-direv. `cmake --build build
# --target dist` runs this.
# usage: scripts/make-dist.sh BUILD_DIR
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "$1" && pwd)
tree=$build/dist-static

generator=()
command -v ninja > /dev/null && generator=(-G Ninja)
[ -f "$tree/CMakeCache.txt" ] || generator+=(-DCMAKE_BUILD_TYPE=Release)
cmake -S "$root" -B "$tree" "${generator[@]}" -DQOR_STATIC_DEPS=ON \
      -DQOR_BUILD_TESTS=OFF -DQOR_BUILD_BENCHMARKS=OFF -DQOR_BUILD_HOSTCHECK=OFF > /dev/null
cmake --build "$tree" --target QorDirev_LV2 QorDirev_VST3 QorDirev_Standalone qor-direv qor-direv-manual

version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$tree/CMakeCache.txt")
name=qor-direv-$version-linux-$(uname -m)
stage=$build/dist-stage
rm -rf "$stage" && mkdir -p "$stage"
top=$stage/$name
DESTDIR= cmake --install "$tree" --component dist --prefix "$top" > /dev/null

# Stripped, the way distributions ship binaries.
binaries=("$top/lv2/QOR DIREV.lv2/libQOR DIREV.so" "$top/vst3/QOR DIREV.vst3/Contents/x86_64-linux/QOR DIREV.so"
          "$top/bin/qor-direv" "$top/bin/qor-direv-standalone")
strip --remove-section=.comment --remove-section=.note --strip-unneeded "${binaries[@]}"

# The shared libraries qor-direv still needs beyond glibc (libsndfile and
# what it loads), from this Debian, under their sonames.
private=$top/lib/qor-direv
mkdir -p "$private"
glibc='^(libc|libm|libdl|librt|libpthread|ld-linux-x86-64)\.so'
libs=()
while read -r soname path; do
    [[ $soname =~ $glibc ]] || libs+=("$path")
done < <(ldd "$top/bin/qor-direv" | awk '$2 == "=>" { print $1, $3 }')
[ ${#libs[@]} -gt 0 ] || { echo "make-dist: qor-direv needs no private library; is QOR_STATIC_DEPS right?" >&2; exit 1; }
for lib in "${libs[@]}"; do
    [ -f "$lib" ] || { echo "make-dist: $lib not found" >&2; exit 1; }
    soname=$(objdump -p "$lib" | awk '$1 == "SONAME" { print $2 }')
    cp -L "$lib" "$private/$soname"
    chmod 644 "$private/$soname"
done

# The licences of every library built in or carried along, from their Debian packages.
third=$top/share/doc/qor-direv/third-party
mkdir -p "$third"
statics=$(grep -ho '/usr/lib/[^ ]*\.a' "$tree/build.ninja" | sort -u)
for file in "${libs[@]}" $statics /usr/lib/gcc/x86_64-linux-gnu/*/libstdc++.a; do
    [ -e "$file" ] || continue
    package=$(dpkg -S "$(readlink -f "$file")" 2> /dev/null | head -1 | cut -d: -f1) || true
    [ -n "$package" ] || package=$(dpkg -S "$file" | head -1 | cut -d: -f1)
    [ -f "$third/$package.copyright" ] || cp "/usr/share/doc/$package/copyright" "$third/$package.copyright"
done

cp "$root/LICENSE" "$top/LICENSE"
sed "s/@VERSION@/$version/" "$root/packaging/dist/INSTALL" > "$top/INSTALL"
install -m 755 "$root/packaging/dist/install.sh" "$root/packaging/dist/uninstall.sh" "$top/"

(cd "$top" && find . -type f ! -name SHA256SUMS | sed 's|^\./||' | LC_ALL=C sort | tr '\n' '\0' | xargs -0 sha256sum > SHA256SUMS)

# Reproducible: sorted names, no owners, the time of the last commit.
mtime=$(git -C "$root" log -1 --format=%ct 2> /dev/null || echo 0)
archive=$build/$name.tar.gz
tar -C "$stage" --sort=name --owner=0 --group=0 --numeric-owner --mtime="@$mtime" \
    --mode='u+w,go-w' -cf - "$name" | gzip -9n > "$archive.part"
mv "$archive.part" "$archive"
(cd "$build" && sha256sum "$name.tar.gz" > "$name.tar.gz.sha256")
echo "$archive"
