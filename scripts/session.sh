#!/usr/bin/env bash
# The long session at full size: scripts/session.sh [CONNECTIONS [REQUESTS]]
# (default 1000 connections of 1000 requests each, in one process). Prints
# the time per request, the heap, pool and handle counts before and after,
# and the process's memory after every group of connections. Exit status 0:
# everything back where it started and memory flat.
set -euo pipefail
here="$(dirname "${BASH_SOURCE[0]}")"
connections="${1:-1000}"
requests="${2:-1000}"
source "$here/wine-env.sh"
qx_ready
cd "$QX_BUILD/bin"
QX_SESSION_CONNECTIONS="$connections" QX_SESSION_REQUESTS="$requests" \
  "$QX_BUILD/wine-run.sh" ./session_test.exe --gtest_filter='LongSession.*'
