#!/usr/bin/env bash
# Installs what is missing, builds everything and runs every test under ctest,
# then the unit tests and the hostile-peer cases once more under
# AddressSanitizer and UBSan, then each fuzz target for a short fixed number
# of inputs. The golden files are compared, never rewritten.
set -euo pipefail
cd "$(dirname "$0")/.."
unset KOBALIN_UPDATE_GOLDEN
bash scripts/build.sh
jobs=$(( $(nproc) > 4 ? $(nproc) : 4 ))
ctest --test-dir build --output-on-failure -j"$jobs" --timeout 600

cmake --preset sanitize >/dev/null
cmake --build build-sanitize -j"$(nproc)" --target unit_tests kobalin kobalin_probe
ASAN_OPTIONS=detect_leaks=0 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  ctest --test-dir build-sanitize --output-on-failure -j"$jobs" --timeout 600 -L 'unit|hostile'

bash scripts/fuzz.sh
