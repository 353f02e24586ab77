#!/bin/sh
# Removes what install.sh installed, as listed in installed-files beside this
# script: those files, then the folders install.sh made, when they are empty.
# Files it did not install, and folders holding any, stay.
#   uninstall.sh            the install for you (~/.local)
#   uninstall.sh --system   the install for all users (/usr/local)
set -eu
layout=user
for arg in "$@"; do
    case $arg in
        --user) layout=user ;;
        --system) layout=system ;;
        -h|--help) sed -n '2,6p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
        *) echo "uninstall.sh: unknown option $arg" >&2; exit 2 ;;
    esac
done
if [ "$layout" = system ]; then
    lv2=/usr/local/lib/lv2 vst3=/usr/local/lib/vst3 prefix=/usr/local
else
    lv2=$HOME/.lv2 vst3=$HOME/.vst3 prefix=$HOME/.local
fi
manifest=$prefix/share/qor-direv/installed-files
[ -f "$manifest" ] || { echo "uninstall.sh: QOR DIREV is not installed here (no $manifest)" >&2; exit 1; }

list=$(mktemp)
trap 'rm -f "$list"' EXIT
cp "$manifest" "$list"

# Only paths inside the install's own folders are touched, whatever the list says.
inside() {
    case $1 in
        *"/../"*|*"/..") return 1 ;;
        "$lv2/QOR DIREV.lv2"|"$lv2/QOR DIREV.lv2/"*|"$vst3/QOR DIREV.vst3"|"$vst3/QOR DIREV.vst3/"*) return 0 ;;
        "$lv2"|"$vst3"|"$prefix"|"$prefix/"*) return 0 ;;
    esac
    return 1
}

failed=0
while IFS= read -r line; do
    kind=${line%% *} path=${line#* }
    [ "$kind" = f ] || continue
    if ! inside "$path"; then echo "uninstall.sh: leaving $path (outside the install)" >&2; failed=1; continue; fi
    if [ -e "$path" ] || [ -L "$path" ]; then rm -f "$path" || failed=1; fi
done < "$list"
# Folders last, deepest first; one still holding something of yours stays.
grep '^d ' "$list" | sed 's/^d //' | sort -r | while IFS= read -r dir; do
    inside "$dir" && [ -d "$dir" ] && rmdir "$dir" 2>/dev/null || true
done
[ $failed -eq 0 ] && echo "QOR DIREV removed." || { echo "uninstall.sh: some files could not be removed" >&2; exit 1; }
