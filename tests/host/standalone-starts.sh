#!/usr/bin/env bash
# The Standalone program starts in a real X server (with no audio device) and
# is still running a few seconds later.
# usage: standalone-starts.sh PROGRAM
set -uo pipefail
timeout 5 "$1"
status=$?
if [ $status -eq 124 ]; then echo "ok    still running after 5 s"; exit 0; fi
echo "FAIL  the Standalone program exited with status $status"
exit 1
