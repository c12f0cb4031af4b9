#!/bin/sh
# Starts the program (with the fixture site's Ozon origin) in the background with folders of its
# own, then runs the browser test against it. Arguments: the program, the test file, the folder
# holding node_modules and, optionally, the program's "settings.json". Run under xvfb-run,
# dbus-run-session and a network namespace of its own.
set -eu
work=$(mktemp -d)
program_pid=
cleanup() {
  # The program may still be writing its files: let it end before its folders go.
  if [ -n "$program_pid" ]; then
    kill "$program_pid" 2>/dev/null || true
    wait "$program_pid" 2>/dev/null || true
  fi
  rm -rf "$work"
}
trap cleanup EXIT
export HOME="$work/home" LOCALAPPDATA="$work/local" XDG_CONFIG_HOME="$work/config" \
  XDG_DATA_HOME="$work/data" XDG_CACHE_HOME="$work/cache" XDG_RUNTIME_DIR="$work/runtime"
mkdir -p "$HOME" "$XDG_RUNTIME_DIR"
chmod 700 "$XDG_RUNTIME_DIR"
if [ -n "${4:-}" ]; then
  mkdir -p "$LOCALAPPDATA/Kavitel"
  cp "$4" "$LOCALAPPDATA/Kavitel/settings.json"
fi
# The test program's system voice appends what it says to this file.
KAVITEL_E2E_SPOKEN="$work/spoken.txt" "$1" --background >"$work/program.log" 2>&1 &
program_pid=$!
KAVITEL_WORK="$work" KAVITEL_NODE_MODULES="$3" node --test "$2" || {
  cat "$work/program.log"
  exit 1
}
