#!/usr/bin/env bash
# kavitel.exe as Windows starts it, on a Russian Windows (ANSI code page 1251): a program of the
# graphical subsystem whose modes still answer on the caller's pipes with their exit codes, whose
# Cyrillic arguments arrive whole, and whose second start while the first shows a start-up
# message box is not left waiting for it.
#   windows_program.sh <kavitel.exe> <message_boxes.exe> <objdump> <extension id>
# Run inside a wine session of its own (russian_locale.sh, scripts/wine-session) in a network
# namespace of its own: the program started on a data folder serves its bridge.
set -euo pipefail
program=$1
message_boxes=$2
objdump=$3
extension_id=$4
work=$(mktemp -d)
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT
# The programs' streams and logs, each under its name.
outputs() { find "$work" -maxdepth 1 -type f -exec tail -n +1 {} + 2>/dev/null; }
trap 'echo "failed at line $LINENO"; outputs' ERR
fail() {
  echo "$1"
  outputs
  exit 1
}
windows_path() { winepath -w "$1" 2>/dev/null; }
# The folder's entries, one a line, sorted.
entries() { (cd "$1" && find . -mindepth 1 -maxdepth 1 -printf '%f\n' | sort); }

acp=$(wine reg query 'HKLM\System\CurrentControlSet\Control\Nls\CodePage' /v ACP 2>/dev/null |
  tr -d '\r' | awk '$1 == "ACP" {print $3}')
[ "$acp" = 1251 ] || fail "the ANSI code page is $acp, not 1251"

# Started from Explorer or the Run key, a console program would open a console window.
subsystem=$("$objdump" -p "$program" | sed -n 's/^Subsystem\s.*(\(.*\))$/\1/p')
[ "$subsystem" = "Windows GUI" ] || fail "a program of the subsystem \"$subsystem\", not Windows GUI"

# The probe writes its reading to a Cyrillic path, and nothing to the streams.
status=0
wine "$program" --wb-probe "$(windows_path "$work/Проба окна WB.json")" \
  >"$work/probe.out" 2>"$work/probe.err" || status=$?
[ "$status" = 0 ] || fail "probe: exit code $status"
[ ! -s "$work/probe.out" ] && [ ! -s "$work/probe.err" ] || fail "probe: wrote to its streams"
grep -q '"Ok"\|"Err"' "$work/Проба окна WB.json" || fail "probe: no reading in the Cyrillic path"
rm "$work"/probe.* "$work/Проба окна WB.json"

# A fault of the command line: one line on the caller's standard error, exit code 101.
status=0
wine "$program" --background --data-dir 2>"$work/stop.err" || status=$?
[ "$status" = 101 ] || fail "stop: exit code $status"
[ "$(tr -d '\r' <"$work/stop.err")" = "--data-dir needs a folder" ] || fail "stop: $(cat "$work/stop.err")"
rm "$work/stop.err"

# The native messaging host reads the browser's message on its standard input and answers on its
# standard output, byte for byte.
status=0
printf '\x0a\x00\x00\x00{"op":"x"}' |
  wine "$program" "chrome-extension://$extension_id/" --parent-window=0 >"$work/host.out" || status=$?
[ "$status" = 0 ] || fail "native host: exit code $status"
python3 - "$work/host.out" <<'PY'
import json, struct, sys
data = open(sys.argv[1], "rb").read()
(length,) = struct.unpack("<I", data[:4])
assert length == len(data) - 4, data
assert json.loads(data[4:]) == {"error": "Неизвестная команда подключения."}, data
PY
rm "$work/host.out"

# A Cyrillic data folder is made under its own name, and the program runs on it.
data="$work/Данные Кавитела"
wine "$program" --data-dir "$(windows_path "$data")" --background >"$work/program.log" 2>&1 &
pids+=($!)
# Only a guard against a hang: wine may take long to start the program on a loaded machine.
for _ in $(seq 600); do
  curl -s -m 2 -H "X-Kavitel-Client: $extension_id" http://127.0.0.1:27391/v1/health >/dev/null &&
    break
  kill -0 "${pids[0]}" || fail "the program on the Cyrillic data folder ended"
  sleep 0.2
done
[ -f "$data/native-auth.json" ] || fail "no data folder \"$data\": $(entries "$work")"
wine taskkill /im kavitel.exe >/dev/null 2>&1
status=0
wait "${pids[0]}" || status=$?
pids=()
[ "$status" = 0 ] || fail "the program on the Cyrillic data folder: exit code $status"
[ "$(entries "$work")" = "$(printf '%s\n' program.log 'Данные Кавитела')" ] ||
  fail "other entries beside the data folder: $(entries "$work")"

# A start that fails shows a message box; a second start meanwhile starts on its own (and here
# fails alike) instead of waiting for a program that will never hear it: the first gave up the
# single instance and the data folder's lock before its box.
mkdir -p "$work/Испорченные данные/settings.json"
unusable=$(windows_path "$work/Испорченные данные")
boxes() { wine "$message_boxes" list 2>/dev/null | grep -c "^Кавител	Не удалось открыть настройки: " || true; }
for start in 1 2; do
  wine "$program" --data-dir "$unusable" >"$work/start-$start.log" 2>&1 &
  pids+=($!)
  for _ in $(seq 600); do
    [ "$(boxes)" = "$start" ] && break
    for pid in "${pids[@]}"; do kill -0 "$pid" || fail "start $start ended without its box"; done
    sleep 0.2
  done
  [ "$(boxes)" = "$start" ] || fail "start $start shows no box: $(wine "$message_boxes" list)"
done
wine "$message_boxes" ok
for pid in "${pids[@]}"; do
  status=0
  wait "$pid" || status=$?
  [ "$status" = 0 ] || fail "a start ended with exit code $status after its box"
done
pids=()
[ ! -s "$work/start-1.log" ] && [ ! -s "$work/start-2.log" ] || fail "a start wrote to its streams"
echo "windows program: ok"
