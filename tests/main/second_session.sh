#!/usr/bin/env bash
# The second program of two_sessions.sh, in a session of its own: its one window is its message
# box, captioned "Кавител"; closed, the program ends with exit code 0 and nothing on its streams.
set -euo pipefail
program=$1 data=$2 close_window=$3
source "$(dirname "$0")/viewable.sh"
out=$(mktemp)
trap 'rm -f "$out"' EXIT
"$program" --data-dir "$data" >"$out" 2>&1 &
pid=$!
box=
for _ in $(seq 300); do
  box=$(viewable || true)
  [ -n "$box" ] && break
  kill -0 "$pid" || { echo "ended without its box: $(cat "$out")"; exit 1; }
  sleep 0.2
done
[ -n "$box" ] || { echo "no box"; exit 1; }
xprop -id "$box" _NET_WM_WINDOW_TYPE | grep -q _NET_WM_WINDOW_TYPE_DIALOG
xprop -id "$box" _NET_WM_NAME | grep -q '"Кавител"'
"$close_window" "$box"
status=0
wait "$pid" || status=$?
[ "$status" = 0 ] || { echo "exit code $status: $(cat "$out")"; exit 1; }
[ ! -s "$out" ] || { echo "wrote to its streams: $(cat "$out")"; exit 1; }
