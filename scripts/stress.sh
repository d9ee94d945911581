#!/usr/bin/env bash
# The long run of the shared log, not part of the tests: PROCESSES processes
# with THREADS traced connections each (through QXTRA.dll and the mock
# driver, timing on) append REQUESTS requests per connection to one log at
# once; afterwards the log is checked character by character against a
# connection that ran alone, and the script prints what it found.
#
#   bash scripts/stress.sh [REQUESTS [PROCESSES [THREADS [locked|rolling]]]]
#
# Defaults: 100000 requests, 8 processes, 1 connection each. "locked" keeps
# every writer on the locked append; "rolling" bounds the log at 1 MB
# keeping 3 rolled files (the writers keep the files the roll removes aside
# in build/stress/removed, and the whole set is checked as one log). Exit
# status 0 when the log is whole; otherwise the logs stay in build/stress for
# a look.
set -euo pipefail
here="$(dirname "${BASH_SOURCE[0]}")"
requests="${1:-100000}"; processes="${2:-8}"; threads="${3:-1}"; mode="${4:-}"
[ "${QX_SKIP_SETUP:-0}" = 1 ] || bash "$here/setup.sh"
source "$here/wine-env.sh"

qx_build >/dev/null
qx_wine_start
trap qx_wine_stop EXIT
folder="$QX_BUILD/stress"
rm -rf "$folder" && mkdir -p "$folder"
status=0
"$QX_BUILD/wine-run.sh" "$QX_BUILD/bin/qx_shared_log.exe" run "$(winepath -w "$folder" 2>/dev/null)" \
    "$processes" "$threads" "$requests" ${mode/rolling/roll=1024} || status=$?
if [ $status = 0 ]; then
  rm -rf "$folder"      # a whole log of this size is of no further use
else
  echo "logs kept for a look: $folder/shared*.log, $folder/removed, $folder/reference.log"
fi
exit $status
