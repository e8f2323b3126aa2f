#!/usr/bin/env bash
# Installs what is missing, builds kobalin and shows it at work: a real
# transfer to Debian's lrzsz over a local pty pair when the demo is there,
# otherwise the start screen of an interactive run (it ends by itself).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/build.sh
if [ -f scripts/demo.sh ]; then
  exec bash scripts/demo.sh
fi
exec ./build/kobalin
