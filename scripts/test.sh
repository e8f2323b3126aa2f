#!/usr/bin/env bash
# Installs what is missing, builds everything and runs every test under ctest.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/build.sh
jobs=$(( $(nproc) > 4 ? $(nproc) : 4 ))
ctest --test-dir build --output-on-failure -j"$jobs" --timeout 600
