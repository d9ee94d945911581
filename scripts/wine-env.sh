# Sourced by the scripts: the build folder and its own Wine prefix.
QX_ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
QX_BUILD="${QX_BUILD:-$QX_ROOT/build}"
export WINEPREFIX="$QX_BUILD/wine"
export WINEDEBUG="${WINEDEBUG:--all}"
export WINEDLLOVERRIDES="${WINEDLLOVERRIDES:-mscoree,mshtml=}"
QX_WINE64="$(command -v wine64 || true)"
[ -n "$QX_WINE64" ] || QX_WINE64=/usr/lib/wine/wine64

qx_build() {
  cmake -S "$QX_ROOT" -B "$QX_BUILD" -DCMAKE_TOOLCHAIN_FILE="$QX_ROOT/cmake/mingw-w64-wine.cmake" \
        -DCMAKE_BUILD_TYPE=Release >/dev/null
  cmake --build "$QX_BUILD" -j"$(nproc)"
}

# The log reader qxtrace, built natively (it reads logs on any machine) into
# build/qxtrace-native, with its tests.
qx_build_qxtrace() {
  cmake -S "$QX_ROOT/tools/qxtrace" -B "$QX_BUILD/qxtrace-native" -DCMAKE_BUILD_TYPE=Release >/dev/null
  cmake --build "$QX_BUILD/qxtrace-native" -j"$(nproc)"
}

# Starts one persistent wineserver for the prefix. A server that was already
# running for it stays as it is; qx_wine_stop stops only the one started here.
QX_WINESERVER_PID=""
qx_wine_start() {
  mkdir -p "$WINEPREFIX"
  if [ ! -f "$WINEPREFIX/system.reg" ]; then
    "$QX_WINE64" wineboot --init </dev/null >/dev/null 2>&1 || true
    wineserver -w </dev/null >/dev/null 2>&1 || true
  fi
  wineserver -f -p </dev/null >/dev/null 2>&1 &
  local pid=$!
  "$QX_WINE64" cmd /c exit </dev/null >/dev/null 2>&1 || true
  if kill -0 "$pid" 2>/dev/null; then QX_WINESERVER_PID=$pid; fi
}
qx_wine_stop() {
  if [ -n "$QX_WINESERVER_PID" ]; then
    wineserver -k </dev/null >/dev/null 2>&1 || true
    wait "$QX_WINESERVER_PID" 2>/dev/null || true
  fi
}
