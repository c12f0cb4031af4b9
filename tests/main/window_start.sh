#!/usr/bin/env bash
# The whole program under a virtual display (run by CTest inside xvfb-run and dbus-run-session):
# a hidden start with "--data-dir" serves the bridge, writes no registration or autostart, a
# second launch hands over and ends at once, and the tray icon's left click shows the window.
set -euo pipefail
program=$1
work=$(mktemp -d)
trap 'kill "$pid" 2>/dev/null || true; rm -rf "$work"' EXIT
trap 'echo "failed at line $LINENO"; cat "$work/stderr" 2>/dev/null' ERR
export XDG_CONFIG_HOME=$work/config LOCALAPPDATA=$work/local
"$program" --data-dir "$work/data" --background 2>"$work/stderr" &
pid=$!
for _ in $(seq 100); do
  curl -s -m 1 -o /dev/null http://127.0.0.1:27391/v1/health && break
  sleep 0.2
done
curl -s -m 1 -o /dev/null http://127.0.0.1:27391/v1/health || { cat "$work/stderr"; exit 1; }
test -f "$work/data/settings.json"
test ! -e "$work/data/native-host.json"
test ! -e "$work/config/autostart"
test ! -e "$work/config/google-chrome"
test ! -e "$work/local"
timeout 20 "$program" --background

# The tray as a panel's tray host sees it on the session bus: the tooltip, and the left click.
source "$(dirname "$0")/viewable.sh"
item=(--session --dest kavitel.desktop --object-path /StatusNotifierItem)
tip=$(gdbus call "${item[@]}" --method org.freedesktop.DBus.Properties.Get \
  org.kde.StatusNotifierItem ToolTip)
[[ $tip == *"'Кавител — печать этикеток для ПВЗ'"* ]] || { echo "tooltip: $tip"; exit 1; }
[ -z "$(viewable)" ] || { echo "the window shows although started with --background"; exit 1; }
gdbus call "${item[@]}" --method org.kde.StatusNotifierItem.Activate 0 0 >/dev/null
for _ in $(seq 50); do [ -n "$(viewable)" ] && break; sleep 0.1; done
[ -n "$(viewable)" ] || { echo "the tray's left click did not show the window"; exit 1; }

timeout 20 "$program" --data-dir "$work/other"
test ! -e "$work/other"
kill -0 "$pid"
echo "window start: ok"
