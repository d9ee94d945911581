#!/usr/bin/env bash
# The long run of ship's exactly-once test: ship killed (SIGKILL) COUNT times
# at moments spread over a large ship, then run to its end; every request
# must be in ClickHouse once. Not part of the default tests (they kill five
# times). usage: tools/qxtrace/bench/ship-kills.sh [COUNT]
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/../../.."
source scripts/wine-env.sh
qx_build_qxtrace >/dev/null
QXTRACE_SHIP_KILLS="${1:-200}" "$QX_BUILD/qxtrace-native/tests/qxtrace_ship_tests" \
  --gtest_filter='Ship.KilledAtAnyPointEveryRequestCountsOnce'
