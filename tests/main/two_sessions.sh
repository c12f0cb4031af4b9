#!/usr/bin/env bash
# Two programs of one user on one data folder, each in a session of its own (a network namespace,
# a display and a session bus each), as a second login or a remote session beside the console
# starts them: neither session's single instance sees the other, the folder's lock does. The
# second shows its message box and, once the box is closed, ends without touching a file; the
# first runs on and ends cleanly.
set -euo pipefail
own_network=$1 program=$2 close_window=$3
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
data=$work/data
first=
trap '[ -z "$first" ] || kill -9 "$first" 2>/dev/null; rm -rf "$work"' EXIT
trap 'echo "failed at line $LINENO"; cat "$work"/*.log 2>/dev/null' ERR
export XDG_CONFIG_HOME=$work/config LOCALAPPDATA=$work/local

# The first session; the program's process id comes out in a file.
"$own_network" xvfb-run -a dbus-run-session -- sh -c 'echo $$ >"$1" && exec "$2" --data-dir "$3" --background' \
  first "$work/first.pid" "$program" "$data" >"$work/first.log" 2>&1 &
for _ in $(seq 300); do [ -s "$work/first.pid" ] && break; sleep 0.2; done
first=$(cat "$work/first.pid")
health() { nsenter --net="/proc/$first/ns/net" curl -s -m 1 -o /dev/null http://127.0.0.1:27391/v1/health; }
# Up, and done with its start's writes: its page writes the extension out last.
for _ in $(seq 300); do health && [ -f "$data/Kavitel-Ozon-extension.zip" ] && break; sleep 0.2; done
health
folder() { (cd "$data" && find . -printf '%p %y %s %T@\n' | sort && find . -type f -exec sha256sum {} + | sort); }
before=$(folder)

"$own_network" xvfb-run -a dbus-run-session -- "$here/second_session.sh" "$program" "$data" "$close_window" \
  >"$work/second.log" 2>&1 || { echo "second session failed"; cat "$work/second.log"; exit 1; }
[ "$(folder)" = "$before" ] || { echo "the folder changed:"; diff <(echo "$before") <(folder); exit 1; }
health

kill -TERM "$first"
for _ in $(seq 300); do kill -0 "$first" 2>/dev/null || break; sleep 0.1; done
! kill -0 "$first" 2>/dev/null || { echo "the first program did not end on SIGTERM"; exit 1; }
first=
echo "two sessions: ok"
