#!/usr/bin/env bash
# Builds everything and runs every test under Wine through ctest.
set -euo pipefail
here="$(dirname "${BASH_SOURCE[0]}")"
# Installs whatever is missing first; quick when everything is there.
[ "${QX_SKIP_SETUP:-0}" = 1 ] || bash "$here/setup.sh"
source "$here/wine-env.sh"

qx_build
qx_build_qxtrace
qx_wine_start
trap qx_wine_stop EXIT
cd "$QX_BUILD"
ctest --output-on-failure -j"$(nproc)" --timeout 300 "$@"
# The log reader's native tests; one of them reads logs that qxrun writes
# through the trace under this build's Wine.
QX_BUILD="$QX_BUILD" ctest --test-dir "$QX_BUILD/qxtrace-native" --output-on-failure -j"$(nproc)" --timeout 300
