#!/usr/bin/env bash
# Installs what is missing, builds everything and runs every test under ctest.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build build -j"$(nproc)"
jobs=$(( $(nproc) > 2 ? $(nproc) : 4 ))
ctest --test-dir build --output-on-failure -j"$jobs" --timeout 600
