#!/usr/bin/env bash
# Installs what building and testing need, from Debian's packages. Safe to run
# again: it installs only what is missing.
set -euo pipefail

packages=(
  cmake make g++ git
  g++-mingw-w64-x86-64-posix gcc-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64 mingw-w64-tools
  googletest
  wine wine64
  xvfb xauth xdotool x11-apps imagemagick
  unixodbc libsqliteodbc sqlite3
  libcli11-dev nlohmann-json3-dev
  libcurl4-openssl-dev zlib1g-dev clickhouse-server clickhouse-client time
  chromium
  time
)
# Node and npm run the log reader's export checks. Node may come from
# elsewhere than Debian, with its own npm: then it is left as it is.
command -v node >/dev/null 2>&1 || packages+=(nodejs)
command -v npm >/dev/null 2>&1 || packages+=(npm)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done

if ((${#missing[@]})); then
  echo "setup: installing ${missing[*]}"
  SUDO=""
  [ "$(id -u)" -eq 0 ] || SUDO=sudo
  $SUDO apt-get -o DPkg::Lock::Timeout=900 update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get -o DPkg::Lock::Timeout=900 install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi

# The npm checkers, at the versions of their lock file; installed again only
# when the lock file changed.
checkers="$(cd "$(dirname "${BASH_SOURCE[0]}")/../tests/checkers" && pwd)"
if ! cmp -s "$checkers/package-lock.json" "$checkers/node_modules/.package-lock.json.installed" 2>/dev/null; then
  echo "setup: installing the test checkers (npm ci in tests/checkers)"
  (cd "$checkers" && npm ci --no-audit --no-fund --ignore-scripts --loglevel=error >/dev/null)
  cp "$checkers/package-lock.json" "$checkers/node_modules/.package-lock.json.installed"
fi
echo "setup: all packages present"
