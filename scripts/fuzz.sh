#!/usr/bin/env bash
# The dispatcher fuzz at any length: scripts/fuzz.sh [REQUESTS [SEED]]
# (default 1000000 requests, a seed from the clock). Prints the seed, the
# figures of the run and every finding with the request that shows it; the
# same seed and count give the same requests again. Exit status 0: no finding.
set -euo pipefail
here="$(dirname "${BASH_SOURCE[0]}")"
requests="${1:-1000000}"
seed="${2:-$(date +%s)}"
source "$here/wine-env.sh"
qx_ready
cd "$QX_BUILD/bin"
QX_FUZZ_REQUESTS="$requests" QX_FUZZ_SEED="$seed" \
  "$QX_BUILD/wine-run.sh" ./fuzz_test.exe --gtest_filter='DispatcherFuzz.*'
