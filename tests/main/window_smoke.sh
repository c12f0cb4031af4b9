#!/usr/bin/env bash
# The whole program in a virtual display (run by CTest inside xvfb-run and dbus-run-session):
# started hidden, its page calls `snapshot` and meets a refused command through the real web
# view; a second launch shows the window, and the page then ends the program with `exit_app`.
# A screenshot of the shown window is kept under the build folder's artifacts.
set -euo pipefail
program=$1 script=$2 artifacts=$3
work=$(mktemp -d)
trap 'kill "$pid" 2>/dev/null || true; rm -rf "$work"' EXIT
trap 'echo "failed at line $LINENO"; cat "$work/stderr" 2>/dev/null' ERR
export XDG_CONFIG_HOME=$work/config LOCALAPPDATA=$work/local
export KAVITEL_SMOKE_SCRIPT=$script

source "$(dirname "$0")/viewable.sh"

"$program" --data-dir "$work/data" --background 2>"$work/stderr" &
pid=$!
for _ in $(seq 100); do
  curl -s -m 1 -o /dev/null -H 'X-Kavitel-Client: abcdefghijklmnopabcdefghijklmnop' \
    http://127.0.0.1:27391/v1/health && break
  sleep 0.2
done
sleep 1
[ -z "$(viewable)" ] || { echo "the window shows although started with --background"; exit 1; }

timeout 20 "$program" --data-dir "$work/data"
for _ in $(seq 50); do [ -n "$(viewable)" ] && break; sleep 0.1; done
[ -n "$(viewable)" ] || { echo "a second launch did not show the window"; cat "$work/stderr"; exit 1; }
mkdir -p "$artifacts"
sleep 1  # the first paint after showing
if command -v import >/dev/null; then import -window root "$artifacts/window.png" || true; fi

# The page ends the program only when all its checks passed (slowly on a loaded machine).
for _ in $(seq 600); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
if kill -0 "$pid" 2>/dev/null; then echo "the page's checks failed"; cat "$work/stderr"; exit 1; fi
wait "$pid"
echo "window smoke: ok"
