#!/usr/bin/env bash
# Mutation check: copies the tree to a scratch directory, makes one small
# deliberate fault at a time, builds, and runs the tests that ought to catch
# it. A mutation that every test survives is a gap in the suite.
#
#   scripts/mutate.sh TABLE [SCRATCH]
#
# TABLE has one mutation a line, fields separated by " | " (a blank, a bar,
# a blank; a bar without blanks on both sides belongs to the text):
#   file | text as it stands | text to put in its place | gtest filter
# The text must occur exactly once in the file; "\n" in either text stands
# for a line break. Blank lines and lines starting with # are skipped.
# SCRATCH (default /tmp/kobalin-mutate) is rebuilt from the tree each run and
# must lie outside the checkout; the checkout itself is never changed.
# Prints one line a mutation (CAUGHT, MISSED, or BAD when the text was not
# found or the mutant did not build) and exits 1 when any was missed.
set -uo pipefail
table=$(realpath "$1")
scratch=${2:-/tmp/kobalin-mutate}
src=$(cd "$(dirname "$0")/.." && pwd)
case "$(realpath -m "$scratch")/" in
  "$src"/*) echo "the scratch directory must lie outside the checkout" >&2; exit 2 ;;
esac

rm -rf "$scratch/tree"
mkdir -p "$scratch/tree"
tar -C "$src" --exclude='./build*' --exclude=./.git -cf - . | tar -C "$scratch/tree" -xf -
cmake -S "$scratch/tree" -B "$scratch/build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$scratch/build" -j8 --target unit_tests >/dev/null || { echo "the unmutated tree does not build" >&2; exit 2; }

missed=0
n=0
while IFS= read -r line; do
  [[ -z "${line// }" || "$line" == \#* ]] && continue
  n=$((n + 1))
  file=${line%% | *}; rest=${line#* | }
  old=${rest%% | *}; rest=${rest#* | }
  new=${rest%% | *}; filter=${rest#* | }
  target="$scratch/tree/$file"
  cp "$target" "$scratch/original"
  if ! OLD="$old" NEW="$new" python3 - "$target" <<'EOF'
import os, sys
path = sys.argv[1]
old = os.environ["OLD"].replace("\\n", "\n")
new = os.environ["NEW"].replace("\\n", "\n")
text = open(path, encoding="latin-1").read()
if text.count(old) != 1:
    sys.exit(1)
open(path, "w", encoding="latin-1").write(text.replace(old, new))
EOF
  then
    echo "BAD     #$n $file: the text is not there exactly once"
    missed=1
    continue
  fi
  if ! cmake --build "$scratch/build" -j8 --target unit_tests >"$scratch/build.log" 2>&1; then
    echo "BAD     #$n $file: the mutant does not build"
    missed=1
  elif (cd "$scratch/build" && timeout 600 ./unit_tests --gtest_filter="$filter" >"$scratch/test.log" 2>&1); then
    echo "MISSED  #$n $file: '$old' -> '$new' ($filter)"
    missed=1
  else
    caught=$(grep -m3 '^\[  FAILED  \] [A-Za-z]' "$scratch/test.log" | sed 's/^\[  FAILED  \] //; s/ (.*//' | sort -u | paste -sd, -)
    echo "CAUGHT  #$n $file: '$old' -> '$new' by ${caught:-a crash or time-out}"
  fi
  cp "$scratch/original" "$target"
done <"$table"
# Leave the scratch build matching the tree.
cmake --build "$scratch/build" -j8 --target unit_tests >/dev/null 2>&1
exit $missed
