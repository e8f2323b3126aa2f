#!/usr/bin/env bash
# Installs the Debian packages the build and the tests need, when missing.
set -euo pipefail
pkgs=(g++ clang libclang-rt-dev cmake ninja-build libgtest-dev libgmock-dev lrzsz tmux python3 libncurses-dev
  man-db dpkg-dev binutils busybox-static telnet zip crashmail)
missing=()
for p in "${pkgs[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
# Node and npm for the zmodem.js peer; a Node installed by other means serves.
command -v node >/dev/null 2>&1 || missing+=(nodejs)
command -v npm >/dev/null 2>&1 || missing+=(npm)
if [ ${#missing[@]} -gt 0 ]; then
  SUDO=""
  [ "$(id -u)" -eq 0 ] || SUDO="sudo"
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq "${missing[@]}"
fi
# zmodem.js, a foreign Zmodem peer of the end-to-end tests, from the npm
# registry at the version the lockfile names.
js="$(cd "$(dirname "$0")/.." && pwd)/tests/tools/zmodemjs"
if [ ! -d "$js/node_modules/zmodem.js" ] || [ "$js/package-lock.json" -nt "$js/node_modules/.package-lock.json" ]; then
  (cd "$js" && npm ci --no-audit --no-fund --loglevel=error)
fi
