#!/usr/bin/env bash
# Shows Kobalin's main job: it sends a few sample files to Debian's lrzsz rz
# over a local pty pair, with its full-screen status window on this
# terminal. The line simulator between the two paces the line at 57600 bit/s
# so that the transfer can be watched; the program ends by itself a few
# seconds after the last file, and the script then compares what arrived.
#
#   bash scripts/demo.sh [bit/s]
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
build=${KOBALIN_BUILD:-build}
speed=${1:-57600}
if [ ! -x "$build/kobalin" ] || [ ! -x "$build/tests/linesim" ]; then
  bash scripts/build.sh
fi
command -v rz >/dev/null || bash scripts/deps.sh

demo=$(mktemp -d /tmp/kobalin-demo-XXXXXX)
sim=
cleanup() {
  [ -n "$sim" ] && kill "$sim" 2>/dev/null || true
  rm -rf "$demo"
}
trap cleanup EXIT
mkdir "$demo/send" "$demo/received"
head -c 120000 /dev/urandom >"$demo/send/SAMPLE.BIN"
head -c 50000 /dev/urandom >"$demo/send/Photo Of A Cat.jpg"
cp README.md "$demo/send/README.TXT"

# rz on one side of the simulated line; kobalin opens the pty linked at
# $demo/line as its serial device.
"$build/tests/linesim" --quiet --rate $((speed / 10)) --buffer 2048 --timeout 600 --pty-link "$demo/line" \
  -- sh -c "cd '$demo/received' && exec rz -q" &
sim=$!
for _ in $(seq 100); do
  [ -e "$demo/line" ] && break
  sleep 0.05
done

cd "$demo/send"
status=0
"$root/$build/kobalin" /LINE "$demo/line" SPEED "$speed" /DT 3 /NOLOG SZ '*.*' || status=$?
wait "$sim" || true
sim=

echo
echo "kobalin exit code: $status; received by lrzsz rz:"
cd "$demo/received"
ls -l
for f in *; do
  if cmp -s "$f" "$demo/send/$(ls "$demo/send" | grep -ix -- "$f")"; then
    echo "  $f: identical to what was sent"
  else
    echo "  $f: DIFFERS"
    status=1
  fi
done
exit "$status"
