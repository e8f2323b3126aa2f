#!/usr/bin/env bash
# Installs what is missing, builds everything and runs every test under ctest,
# then the unit tests and the hostile-peer cases once more under
# AddressSanitizer and UBSan.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/build.sh
jobs=$(( $(nproc) > 4 ? $(nproc) : 4 ))
ctest --test-dir build --output-on-failure -j"$jobs" --timeout 600

cmake --preset sanitize >/dev/null
cmake --build build-sanitize -j"$(nproc)" --target unit_tests kobalin kobalin_probe
ASAN_OPTIONS=detect_leaks=0 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  ctest --test-dir build-sanitize --output-on-failure -j"$jobs" --timeout 600 -L 'unit|hostile'
