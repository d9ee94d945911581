#!/usr/bin/env bash
# Builds everything and runs every test under Wine through ctest.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/wine-env.sh"

qx_build
qx_wine_start
trap qx_wine_stop EXIT
cd "$QX_BUILD"
ctest --output-on-failure -j"$(nproc)" --timeout 300 "$@"
