#!/bin/sh
# Installs QOR DIREV from this archive.
#   ./install.sh            for you: ~/.lv2, ~/.vst3, ~/.local (no root needed)
#   ./install.sh --system   for all users: /usr/local/lib/lv2, /usr/local/lib/vst3, /usr/local (as root)
# Every file and folder it makes is listed in <prefix>/share/qor-direv/installed-files;
# <prefix>/share/qor-direv/uninstall.sh removes exactly those again.
set -eu
here=$(cd "$(dirname "$0")" && pwd)

layout=user
for arg in "$@"; do
    case $arg in
        --system) layout=system ;;
        -h|--help) sed -n '2,6p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
        *) echo "install.sh: unknown option $arg (try --help)" >&2; exit 2 ;;
    esac
done

if [ "$layout" = system ]; then
    lv2=/usr/local/lib/lv2 vst3=/usr/local/lib/vst3 prefix=/usr/local
    [ -w /usr/local ] || { echo "install.sh: --system writes to /usr/local: run it as root (sudo ./install.sh --system)" >&2; exit 1; }
else
    [ -n "${HOME:-}" ] && [ -d "$HOME" ] || { echo "install.sh: HOME is not a folder" >&2; exit 1; }
    lv2=$HOME/.lv2 vst3=$HOME/.vst3 prefix=$HOME/.local
fi
record_dir=$prefix/share/qor-direv
manifest=$record_dir/installed-files

# The archive must be whole before anything is copied.
(cd "$here" && sha256sum --quiet -c SHA256SUMS) || { echo "install.sh: the archive's files do not match SHA256SUMS" >&2; exit 1; }

# A previous install goes first, so files an older version had do not linger.
if [ -f "$manifest" ]; then
    sh "$record_dir/uninstall.sh" ${layout:+--$layout} >/dev/null
fi

list=$(mktemp)
trap 'rm -f "$list"' EXIT

# Makes a folder and the missing ones above it, noting each one made.
make_dir() {
    [ -d "$1" ] && return 0
    make_dir "$(dirname "$1")"
    mkdir "$1" || { echo "install.sh: cannot make $1" >&2; exit 1; }
    printf 'd %s\n' "$1" >> "$list"
}

# Copies the tree under $1 (in the archive) to $2, noting each file.
copy_tree() {
    (cd "$here/$1" && find . -type f) | sort | while IFS= read -r f; do
        f=${f#./}
        make_dir "$(dirname "$2/$f")"
        cp "$here/$1/$f" "$2/$f.qor-new" && chmod "$(stat -c %a "$here/$1/$f")" "$2/$f.qor-new" && mv -f "$2/$f.qor-new" "$2/$f"
        printf 'f %s\n' "$2/$f" >> "$list"
    done
}

copy_tree lv2 "$lv2"
copy_tree vst3 "$vst3"
copy_tree bin "$prefix/bin"
copy_tree lib "$prefix/lib"
copy_tree share "$prefix/share"
make_dir "$record_dir"
cp "$here/uninstall.sh" "$record_dir/uninstall.sh"
printf 'f %s\n' "$record_dir/uninstall.sh" "$manifest" >> "$list"
cp "$list" "$manifest"

echo "QOR DIREV installed:"
echo "  LV2        $lv2/QOR DIREV.lv2"
echo "  VST3       $vst3/QOR DIREV.vst3"
echo "  programs   $prefix/bin/qor-direv, $prefix/bin/qor-direv-standalone"
echo "  uninstall  sh $record_dir/uninstall.sh"
case ":${PATH:-}:" in
    *":$prefix/bin:"*) ;;
    *) echo "Note: $prefix/bin is not on your PATH." ;;
esac
