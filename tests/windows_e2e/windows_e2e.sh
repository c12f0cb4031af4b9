#!/usr/bin/env bash
# kavitel.exe under wine as an operator's logon starts it: hidden in the tray, on the user's own
# data folder. Its bridge answers on the loopback, an extension pairs through the native host's
# route, a label from the extension reaches the printer behind a Windows queue byte for byte, the
# registry holds the autostart and the browsers' native-host entries, and the program ends when
# Windows asks it to close, and as its exit does when the session ends.
#   windows_e2e.sh <kavitel.exe> <expected_label.exe> <extension id>
# Run inside a wine session of its own (a fresh prefix: its registry and data folder are this
# test's) under private_cups.sh (CUPS_SERVER, the queue "Этикетки", KV_PRINTER_DOCUMENTS), in a
# network namespace of its own, the wineserver's sockets included.
set -euo pipefail
program=$1
expected_label=$2
extension_id=$3
bridge=http://127.0.0.1:27391
work=$(mktemp -d)
pid=
cleanup() {
  if [ -n "$pid" ]; then kill "$pid" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT
trap 'echo "failed at line $LINENO"; cat "$work/program.log" 2>/dev/null' ERR

windows_path() { winepath -w "$1" 2>/dev/null; }
unix_path() { winepath -u "$1" 2>/dev/null; }
# A value of the current user's registry key as `reg query` shows it: "<name> <type> <data>".
registry_value() {
  wine reg query "HKCU\\$1" "${@:2}" 2>/dev/null | tr -d '\r' | sed -n 's/^ \{4\}//p'
}
# The program ends within two minutes ($1: on what), with code 0.
ends_with_zero() {
  for _ in $(seq 600); do kill -0 "$pid" 2>/dev/null || break; sleep 0.2; done
  ! kill -0 "$pid" 2>/dev/null || { echo "the program did not end $1"; exit 1; }
  local status=0
  wait "$pid" || status=$?
  pid=
  [ "$status" = 0 ] || { echo "exit code $status $1"; exit 1; }
}
json_field() { python3 -c 'import json, sys; print(json.load(sys.stdin)[sys.argv[1]])' "$1"; }
# The user's data folder: %LOCALAPPDATA%\Kavitel, empty in this fresh prefix.
local_app_data=$(wine cmd /c 'echo %LOCALAPPDATA%' 2>/dev/null | tr -d '\r')
data=$(unix_path "$local_app_data")/Kavitel
mkdir -p "$data"
cat >"$data/settings.json" <<'JSON'
{
  "printer": "Этикетки",
  "profiles": {"ozon": {"method": "tspl"}, "ozon_shelf": {}, "wb": {}},
  "auto_print": true
}
JSON

wine "$program" --background >"$work/program.log" 2>&1 &
pid=$!
# Only a guard against a hang: wine may take long to start the program on a loaded machine.
for _ in $(seq 600); do
  health=$(curl -s -m 2 -H "X-Kavitel-Client: $extension_id" "$bridge/v1/health") && break
  kill -0 "$pid" || { echo "the program ended"; exit 1; }
  sleep 0.2
done
[ "$(json_field name <<<"$health")" = "Кавител" ] || { echo "health: $health"; exit 1; }

# Pairing as the native host does: the secret of "native-auth.json" gives the token.
secret=$(python3 -c 'import json, sys; print(json.load(open(sys.argv[1])))' "$data/native-auth.json")
post() {
  curl -s -m 30 -X POST -H "X-Kavitel-Client: $extension_id" -H 'Content-Type: application/json' \
    "${@:3}" --data-binary "$2" "$bridge$1"
}
paired=$(post /v1/native-pair '{}' -H "X-Kavitel-Native: $secret")
token=$(json_field token <<<"$paired") || { echo "pairing: $paired"; exit 1; }

# A label from the Ozon page, two copies, through the queue to the listening printer.
answer=$(post /v1/print '{"id":"e2e-1","value":"15-3","code":"K00042","source":"ozon","copies":2}' \
  -H "Authorization: Bearer $token")
[ "$(json_field status <<<"$answer")" = queued ] || { echo "print: $answer"; exit 1; }
received=${KV_PRINTER_DOCUMENTS#Z:}/1
for _ in $(seq 600); do [ -f "$received" ] && break; sleep 0.2; done
[ -f "$received" ] || { echo "the printer received nothing"; exit 1; }
wine "$expected_label" "$(windows_path "$data")" e2e-1 "$(windows_path "$work/expected")" 2>/dev/null
cmp "$work/expected" "$received"

# Autostart at logon, hidden; each browser finds the native host's manifest, which names the
# program.
executable=$(windows_path "$program")
run=$(registry_value 'Software\Microsoft\Windows\CurrentVersion\Run' /v Kavitel)
[ "$run" = "Kavitel    REG_SZ    \"$executable\" --background" ] || { echo "Run: $run"; exit 1; }
manifest="$(windows_path "$data")\\native-host.json"
for browser in 'Google\Chrome' 'Microsoft\Edge' 'Yandex\YandexBrowser' 'Chromium'; do
  host=$(registry_value "Software\\$browser\\NativeMessagingHosts\\kavitel.desktop" /ve)
  [ "$host" = "(Default)    REG_SZ    $manifest" ] || { echo "$browser: $host"; exit 1; }
done
[ "$(json_field path <"$data/native-host.json")" = "$executable" ]

# Windows asks the program to close (taskkill without /F sends WM_CLOSE): it ends with code 0.
wine taskkill /im kavitel.exe >/dev/null 2>&1
ends_with_zero "on WM_CLOSE"
! curl -s -m 2 "$bridge/v1/health" >/dev/null || { echo "the bridge still answers"; exit 1; }

# Started again, a label printed, then the session ends (WM_QUERYENDSESSION, WM_ENDSESSION): the
# program ends with code 0 as its exit does, "jobs.json" itself holding both jobs printed.
wine "$program" --background >"$work/program.log" 2>&1 &
pid=$!
for _ in $(seq 600); do
  curl -s -m 2 "$bridge/v1/health" >/dev/null && break
  kill -0 "$pid" || { echo "the program ended"; exit 1; }
  sleep 0.2
done
answer=$(post /v1/print '{"id":"e2e-2","value":"15-4","source":"ozon"}' \
  -H "Authorization: Bearer $token")
[ "$(json_field status <<<"$answer")" = queued ] || { echo "print: $answer"; exit 1; }
for _ in $(seq 600); do [ -f "${received%/1}/2" ] && break; sleep 0.2; done
[ -f "${received%/1}/2" ] || { echo "the printer received nothing the second time"; exit 1; }
wine wineboot --end-session >/dev/null 2>&1 || true
ends_with_zero "at the session's end"
python3 - "$data/jobs.json" <<'PY' || { echo "jobs.json: $(cat "$data/jobs.json")"; exit 1; }
import json, sys
jobs = json.load(open(sys.argv[1], encoding="utf-8"))
assert [(job["request"]["id"], job["status"]) for job in jobs] == [
    ("e2e-1", "submitted"), ("e2e-2", "submitted")], jobs
PY
echo "windows end to end: ok"
