#!/usr/bin/env bash
# Minimal Debian roots of other releases, for building and trying the project
# there. A root is made with debootstrap from its default source and kept for
# the day: a later call on the same date with the same setup reuses it.
#
#   scripts/debian-root.sh prepare RELEASE KIND [PACKAGE...]
#       prints the root's path, making it first if needed: debootstrap
#       --variant=minbase RELEASE, then apt-get install PACKAGE...; KIND
#       "build" also installs the project's own dependencies with
#       scripts/install-deps.sh run inside the root.
#   scripts/debian-root.sh run ROOT [--bind HOST_DIR:ROOT_DIR]... -- COMMAND...
#       runs COMMAND inside ROOT as root (runuser -u NAME -- ... for a user)
#       with /proc, /sys, /dev and the bound folders mounted in a mount
#       namespace of its own, so nothing stays mounted whatever way it ends.
#
# Roots live in $QOR_ROOTS_DIR (default /var/cache/qor-direv/roots). Needs root.
# Exit 3 from prepare: the release cannot be installed today (debootstrap or
# apt failed to fetch it); the caller decides whether that is fatal.
set -euo pipefail

here="$(cd "$(dirname "$0")/.." && pwd)"
roots="${QOR_ROOTS_DIR:-/var/cache/qor-direv/roots}"

usage() {
    sed -n '2,18p' "$0" | sed 's/^# \{0,1\}//' >&2
    exit 2
}

log() { echo "debian-root: $*" >&2; }

# Mounts what a chroot needs in a private mount namespace and runs there.
run_in_root() {
    local root="$1"; shift
    local binds=()
    while [ $# -gt 0 ]; do
        case "$1" in
            --bind) binds+=("${2%%:*}" "${2#*:}"); mkdir -p "$root${2#*:}"; shift 2 ;;
            --) shift; break ;;
            *) usage ;;
        esac
    done
    [ $# -gt 0 ] || usage
    [ -d "$root/etc" ] || { log "$root is not a root"; exit 2; }
    unshare --mount --propagation private sh -c '
        R="$1"; shift
        mount -t proc proc "$R/proc" && mount --rbind /sys "$R/sys" && mount --rbind /dev "$R/dev" || exit 125
        while [ "$1" != -- ]; do mount --bind "$1" "$R$2" || exit 125; shift 2; done
        shift
        exec chroot "$R" "$@"' qor-root "$root" "${binds[@]}" -- "$@"
}

prepare() {
    local release="$1" kind="$2"; shift 2
    local packages=("$@")
    # What the root holds depends on these (the install script's bytes, not
    # where the checkout keeps it); a change makes a new root.
    local inputs="$release $kind ${packages[*]}"
    if [ "$kind" = build ]; then inputs+=" $(sha256sum < "$here/scripts/install-deps.sh")"; fi
    local key; key="$(printf '%s' "$inputs" | sha256sum | cut -c1-12)"
    local name="$release-$kind-$(date -u +%Y%m%d)-$key"
    local root="$roots/$name"

    mkdir -p "$roots"
    exec 9>"$roots/.$release-$kind.lock"
    flock 9
    if [ -f "$root/.qor-root-ready" ]; then
        echo "$root"
        return
    fi

    # Roots of the same release and kind from earlier days are the past's;
    # today's with other packages may be in use by another caller.
    local old today; today="$(date -u +%Y%m%d)"
    for old in "$roots/$release-$kind-"*; do
        case "$old" in "$roots/$release-$kind-$today-"*) continue ;; esac
        [ -e "$old" ] && { log "removing $old"; rm -rf --one-file-system "$old"; }
    done
    rm -rf --one-file-system "$root"

    log "debootstrap $release into $root"
    if ! debootstrap --variant=minbase "$release" "$root" >"$roots/$name.log" 2>&1; then
        tail -n 20 "$roots/$name.log" >&2
        log "$release cannot be installed today (debootstrap failed; log: $roots/$name.log)"
        rm -rf --one-file-system "$root"
        exit 3
    fi
    # A development release's Release file expires within days; a root made
    # for testing may use the copy the registry serves.
    printf 'Acquire::Check-Valid-Until "false";\n' >"$root/etc/apt/apt.conf.d/99qor-valid-until"
    printf 'APT::Install-Recommends "false";\n' >"$root/etc/apt/apt.conf.d/99qor-no-recommends"

    local setup='export DEBIAN_FRONTEND=noninteractive; apt-get update -qq'
    if [ ${#packages[@]} -gt 0 ]; then setup+=" && apt-get install -y -qq ${packages[*]}"; fi
    if [ "$kind" = build ]; then setup+=' && /src/scripts/install-deps.sh'; fi
    log "installing in $root"
    if ! run_in_root "$root" --bind "$here:/src" -- sh -c "$setup" >>"$roots/$name.log" 2>&1; then
        tail -n 20 "$roots/$name.log" >&2
        log "installing in the $release root failed (log: $roots/$name.log)"
        rm -rf --one-file-system "$root"
        exit 3
    fi
    touch "$root/.qor-root-ready"
    echo "$root"
}

[ $# -ge 1 ] || usage
[ "$(id -u)" -eq 0 ] || { log "needs root (debootstrap, chroot, mounts)"; exit 2; }
command="$1"; shift
case "$command" in
    prepare) [ $# -ge 2 ] || usage; prepare "$@" ;;
    run)     [ $# -ge 1 ] || usage; root="$1"; shift; run_in_root "$root" "$@" ;;
    *)       usage ;;
esac
