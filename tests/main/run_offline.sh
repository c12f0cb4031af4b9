#!/usr/bin/env bash
# `scripts/run` again once everything is installed and built, with no network but loopback (CTest
# runs this in a network namespace of its own): the program starts and its bridge answers.
set -euo pipefail
source_dir=$1
work=$(mktemp -d)
trap 'kill -- -"$pid" 2>/dev/null || true; sleep 0.5; rm -rf "$work"' EXIT
# A user of its own, so that nothing lands in the machine's own folders; a virtual display.
export HOME=$work/home XDG_CONFIG_HOME=$work/config XDG_DATA_HOME=$work/data LOCALAPPDATA=$work/local
unset DISPLAY WAYLAND_DISPLAY
mkdir -p "$HOME"
setsid "$source_dir/scripts/run" --background >"$work/out" 2>&1 </dev/null &
pid=$!
for _ in $(seq 300); do
  curl -s -m 1 -o /dev/null http://127.0.0.1:27391/v1/health && break
  kill -0 "$pid" 2>/dev/null || break
  sleep 0.2
done
if ! curl -s -m 1 -o /dev/null http://127.0.0.1:27391/v1/health; then
  echo "the bridge did not answer"; cat "$work/out"; exit 1
fi
echo "run offline: ok"
