#!/usr/bin/env bash
# Installs what is missing, builds everything and runs every test under ctest,
# then the unit tests and the hostile-peer cases once more under
# AddressSanitizer and UBSan, then each fuzz target for a short fixed number
# of inputs. The golden files are compared, never rewritten.
# Every test passes the first time: a failure is a failure, also on a
# loaded machine.
set -euo pipefail
cd "$(dirname "$0")/.."
unset KOBALIN_UPDATE_GOLDEN
bash scripts/build.sh

# The layers run one way: no include loop and no include that points up the
# order CODE-MAP.md gives. The tool lives beside the repository.
layers=../shared/tools/layers.py
if [ -f "$layers" ]; then
  order=$(sed -n 's/^Layer order, bottom up: `\(.*\)`$/\1/p' CODE-MAP.md)
  [ -n "$order" ] || { echo "CODE-MAP.md gives no layer order" >&2; exit 1; }
  report=$(python3 "$layers" . --order "$order" --files) || { echo "$report" >&2; exit 1; }
  if ! tail -n 1 <<<"$report" | grep -q ', 0 upward includes$'; then
    echo "$report" >&2
    exit 1
  fi
  tail -n 1 <<<"$report"
else
  echo "layers check skipped: $layers is missing"
fi

jobs=$(( $(nproc) > 4 ? $(nproc) : 4 ))
ctest --test-dir build --output-on-failure -j"$jobs" --timeout 600

cmake --preset sanitize >/dev/null
cmake --build build-sanitize -j"$(nproc)" --target unit_tests kobalin kobalin_probe
ASAN_OPTIONS=detect_leaks=0 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  ctest --test-dir build-sanitize --output-on-failure -j"$jobs" --timeout 600 \
  -L 'unit|hostile'

bash scripts/fuzz.sh
