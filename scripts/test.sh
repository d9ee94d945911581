#!/usr/bin/env bash
# Builds everything and runs every test under Wine through ctest.
set -euo pipefail
here="$(dirname "${BASH_SOURCE[0]}")"
# Installs whatever is missing first; quick when everything is there.
[ "${QX_SKIP_SETUP:-0}" = 1 ] || bash "$here/setup.sh"
source "$here/wine-env.sh"

qx_build
qx_wine_start
trap qx_wine_stop EXIT
cd "$QX_BUILD"
ctest --output-on-failure -j"$(nproc)" --timeout 300 "$@"
