#!/usr/bin/env bash
# Counts how often the threads of a process holding idle plug-in instances
# wake up. HOLDER is a command that makes and activates its instances, prints
# "holding ..." and then leaves them alone until its standard input ends
# (lv2-hold, qor-direv-hostcheck hold). After SETTLE seconds (start-up work
# done) every thread's context switches are counted over SECONDS; then the
# holder's input is closed and it must free everything and exit, which it can
# only do once the plug-in's threads have stopped.
#
#   idle-wakeups.sh LIMIT SETTLE SECONDS HOLDER [ARG...]
#
# Fails when any thread woke LIMIT or more times a second on average (a loop
# that polls every millisecond wakes about a thousand times), or when the
# holder does not start or end as it should. Prints each thread's count. A
# holder that is itself a JUCE host names its own threads ("holding N (host
# threads: TID...)"): those are counted but not judged.
set -euo pipefail

[ $# -ge 4 ] || { sed -n '2,17p' "$0" | sed 's/^# \{0,1\}//' >&2; exit 2; }
limit="$1" settle="$2" seconds="$3"
shift 3

work="$(mktemp -d /tmp/qor-idle.XXXXXX)"
holder=""
cleanup() {
    exec 3>&- 2>/dev/null || true
    [ -n "$holder" ] && kill "$holder" 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT

mkfifo "$work/in"
"$@" < "$work/in" > "$work/out" 2> "$work/err" &
holder=$!
exec 3> "$work/in"

# Waits for the holder's line (or its end) by reading its output as it comes.
wait_for_line() {
    local want="$1"
    while kill -0 "$holder" 2>/dev/null; do
        grep -q "^$want" "$work/out" && return 0
        sleep 0.1
    done
    grep -q "^$want" "$work/out"
}

if ! wait_for_line holding; then
    echo "idle-wakeups: the holder ended before holding anything" >&2
    cat "$work/err" >&2
    exit 1
fi
sleep "$settle"

# tid switches name, for every thread of the holder.
snapshot() {
    local task
    for task in /proc/"$holder"/task/*; do
        awk -v tid="${task##*/}" -v name="$(cat "$task/comm" 2>/dev/null)" \
            '/^(non)?voluntary_ctxt_switches:/ { n += $2 } END { if (NR) print tid, n, name }' \
            "$task/status" 2>/dev/null || true
    done
}

snapshot > "$work/before"
sleep "$seconds"
snapshot > "$work/after"

holding="$(grep -m1 '^holding' "$work/out")"
host_threads=" $(sed -n 's/.*(host threads: \([0-9 ]*\)).*/\1/p' <<< "$holding") "

status=0
echo "$holding ($*), over ${seconds} s:"
while read -r tid count name; do
    before="$(awk -v tid="$tid" '$1 == tid { print $2 }' "$work/before")"
    [ -n "$before" ] || continue # started in between
    woke=$((count - before))
    per_second=$(awk -v w="$woke" -v s="$seconds" 'BEGIN { printf "%.1f", w / s }')
    if [[ "$host_threads" == *" $tid "* ]]; then
        echo "  thread $tid ($name, the host's): $woke wake-ups, $per_second a second"
        continue
    fi
    echo "  thread $tid ($name): $woke wake-ups, $per_second a second"
    if awk -v w="$woke" -v s="$seconds" -v l="$limit" 'BEGIN { exit !(w >= l * s) }'; then
        echo "idle-wakeups: thread $tid ($name) woke $per_second times a second while idle (limit $limit)" >&2
        status=1
    fi
done < "$work/after"

exec 3>&-
if ! wait "$holder"; then
    echo "idle-wakeups: the holder failed on release" >&2
    cat "$work/err" >&2
    status=1
fi
holder=""
grep -q '^released' "$work/out" || { echo "idle-wakeups: the holder did not release its instances" >&2; status=1; }
exit $status
