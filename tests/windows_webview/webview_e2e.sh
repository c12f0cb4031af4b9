#!/usr/bin/env bash
# kavitel.exe under wine with its window's web view, end to end. The stand-in runtime
# (standin/, EmbeddedBrowserWebView.dll) is installed as the WebView2 runtime is: its version
# folder under Program Files, named by the updater's state key in the machine's 32-bit registry
# view. The program starts hidden ("--background", as at logon) with a fresh data folder; a
# second launch opens the window, as "Открыть Кавител" does (wine's null display has no tray).
# The stand-in then plays the page (page.script): it loads the start page and a script through
# the program's resource handler, asks for the snapshot, chooses the printer, prints a label,
# calls a command the page may not call and tries to leave the program's origin; then its
# browser process exits, and the page, in the view the program makes anew, answers again. A
# start whose view the runtime refuses says why in a message box. Then the runtime is taken
# away: the program, started again, keeps serving its bridge when the window is asked for.
#   webview_e2e.sh <kavitel.exe> <expected_label.exe> <stand-in DLL> <window_texts.exe> <ui folder>
#                  <extension id>
# Run inside a wine session of its own under private_cups.sh, in a network namespace of its
# own (as windows_e2e.sh).
set -euo pipefail
program=$1
expected_label=$2
standin=$3
window_texts=$4
ui=$5
extension_id=$6
here=$(cd "$(dirname "$0")" && pwd)
bridge=http://127.0.0.1:27391
work=$(mktemp -d)
pid=
cleanup() {
  if [ -n "$pid" ]; then kill "$pid" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT
trap 'echo "failed at line $LINENO"; cat "$work/program.log" "$work/runtime.log" 2>/dev/null' ERR

windows_path() { winepath -w "$1" 2>/dev/null; }
unix_path() { winepath -u "$1" 2>/dev/null; }
json_field() { python3 -c 'import json, sys; print(json.load(sys.stdin)[sys.argv[1]])' "$1"; }
health() { curl -s -m 2 -H "X-Kavitel-Client: $extension_id" "$bridge/v1/health"; }
# Only guards against a hang: wine may take long on a loaded machine.
wait_for() {
  for _ in $(seq 600); do
    if eval "$1"; then return 0; fi
    [ -z "$pid" ] || kill -0 "$pid" || { echo "the program ended"; return 1; }
    sleep 0.2
  done
  echo "waited in vain for: $1"
  return 1
}
start_program() {
  wine "$program" --background >"$work/program.log" 2>&1 &
  pid=$!
  wait_for 'health >/dev/null'
}
# Windows asks the program to close (taskkill without /F sends WM_CLOSE): it ends with code 0.
end_program() {
  wine taskkill /im kavitel.exe >/dev/null 2>&1
  local status=0
  wait "$pid" || status=$?
  pid=
  [ "$status" = 0 ] || { echo "exit code $status"; return 1; }
}
state_key='HKLM\SOFTWARE\Microsoft\EdgeUpdate\ClientState\{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}'

# The runtime as its installer leaves it.
program_files_x86=$(unix_path "$(wine cmd /c 'echo %ProgramFiles(x86)%' 2>/dev/null | tr -d '\r')")
version_folder="$program_files_x86/Microsoft/EdgeWebView/Application/120.0.2210.55"
mkdir -p "$version_folder/EBWebView/x64"
cp "$standin" "$version_folder/EBWebView/x64/EmbeddedBrowserWebView.dll"
wine reg add "$state_key" /v EBWebView /d "$(windows_path "$version_folder")" /reg:32 /f \
  >/dev/null 2>&1

# A data folder with the label settings but no printer chosen yet.
local_app_data=$(wine cmd /c 'echo %LOCALAPPDATA%' 2>/dev/null | tr -d '\r')
data=$(unix_path "$local_app_data")/Kavitel
mkdir -p "$data"
cat >"$data/settings.json" <<'JSON'
{
  "profiles": {"ozon": {"method": "tspl"}, "ozon_shelf": {}, "wb": {}}
}
JSON
export KV_WEBVIEW_LOG
export KV_WEBVIEW_SCRIPT
KV_WEBVIEW_LOG=$(windows_path "$work/runtime.log")
KV_WEBVIEW_SCRIPT=$(windows_path "$here/page.script")

start_program
[ "$(json_field name <<<"$(health)")" = "Кавител" ]
# Hidden: no web view before the window is asked for.
[ ! -e "$work/runtime.log" ] || { echo "a web view at a hidden start"; exit 1; }
wine "$program" >/dev/null 2>&1
wait_for 'grep -qx "script done" "$work/runtime.log" 2>/dev/null'
log=$work/runtime.log

# The runtime was started for the program, with its user data inside the data folder and the
# browser arguments of an embedded window.
grep -qF "CreateWebViewEnvironmentWithOptionsInternal 1 0 $(windows_path "$data")\\" "$log"
arguments='--disable-features=msWebOOUI,msPdfOOUI,msSmartScreenProtection'
arguments+=' --autoplay-policy=no-user-gesture-required'
grep -qxF "options: target 120.0.2210.55, arguments \"$arguments\", language \"\", single sign-on 0" \
  "$log"
# The page has the keys from the first open on: the view took the focus before its page loaded.
first_line() { grep -n -m1 -F "$1" "$log" | cut -d: -f1; }
focused=$(first_line 'Controller.MoveFocus 0')
[ -n "$focused" ] && [ "$focused" -lt "$(first_line 'WebView.Navigate ')" ] ||
  { echo "no focus on the first open"; exit 1; }
# The browser's context menu stays on for the text fields; a script holds it back elsewhere.
grep -qx 'Settings.put_AreDefaultContextMenusEnabled 1' "$log"

# The start page and a script, from the embedded table with their type and the page's policy.
response() { grep "^response $1 " "$log" | head -1 | cut -d' ' -f3; }
header() { grep -i "^header $1 $2: " "$log" | head -1 | cut -d' ' -f4-; }
[ "$(response 1)" = 200 ] || { echo "start page: $(grep '^response 1 ' "$log")"; exit 1; }
[[ "$(header 1 Content-Type)" == text/html* ]]
[[ "$(header 1 Content-Security-Policy)" == "default-src 'self'; script-src 'self'"* ]]
cmp "$ui/index.html" "$work/runtime.log.1"
[ "$(response 2)" = 200 ] || { echo "script: $(grep '^response 2 ' "$log")"; exit 1; }
[[ "$(header 2 Content-Type)" == text/javascript* ]]
cmp "$ui/app.js" "$work/runtime.log.2"

# The page's commands: the snapshot, the printer written to the settings, a label through the
# queue byte for byte, and a command the page may not call refused.
answer() { grep -F "answer \"$1\\n" "$log" | head -1; }
[[ "$(answer page.1)" == *'\nready\n"' ]] || { echo "snapshot: $(answer page.1)"; exit 1; }
# Its text, read as bytes from the address of the call, once; the page's origin may read it.
[ "$(response 3)" = 200 ] || { echo "snapshot's text: $(grep '^response 3 ' "$log")"; exit 1; }
[[ "$(header 3 Content-Type)" == application/json* ]]
[ "$(header 3 Access-Control-Allow-Origin)" = http://wendle.localhost ]
python3 -c 'import json, sys; assert "jobs" in json.load(open(sys.argv[1], encoding="utf-8"))' \
  "$work/runtime.log.3"
[ "$(response 4)" = 404 ] || { echo "read twice: $(grep '^response 4 ' "$log")"; exit 1; }
[ "$(cat "$work/runtime.log.4")" = "Команда завершилась без ответа." ]
[[ "$(answer page.2)" == *'\nready\n'* ]] || { echo "set_printer: $(answer page.2)"; exit 1; }
[ "$(python3 -c 'import json, sys; print(json.load(open(sys.argv[1]))["printer"])' \
  "$data/settings.json")" = "Этикетки" ]
[[ "$(answer page.3)" == *'\nready\n'* ]] || { echo "enqueue: $(answer page.3)"; exit 1; }
received=${KV_PRINTER_DOCUMENTS#Z:}/1
wait_for '[ -f "$received" ]'
wine "$expected_label" "$(windows_path "$data")" webview-e2e-1 "$(windows_path "$work/expected")" \
  2>/dev/null
cmp "$work/expected" "$received"
[[ "$(answer page.4)" == *'\nerror\n'* ]] || { echo "forbidden: $(answer page.4)"; exit 1; }
# No way off the program's origin.
grep -qx 'navigation https://example.com/ cancelled' "$log"
# The browser process ended while the window was shown: a new environment and view at once,
# whose page is served and answered, with the focus in the page again.
[ "$(grep -c '^CreateWebViewEnvironmentWithOptionsInternal ' "$log")" = 2 ]
[ "$(response 5)" = 200 ] || { echo "start page again: $(grep '^response 5 ' "$log")"; exit 1; }
[[ "$(answer page.5)" == *'\nready\n'* ]] || { echo "snapshot again: $(answer page.5)"; exit 1; }
[ "$(response 6)" = 200 ] || { echo "snapshot's text again: $(grep '^response 6 ' "$log")"; exit 1; }
python3 -c 'import json, sys; assert "jobs" in json.load(open(sys.argv[1], encoding="utf-8"))' \
  "$work/runtime.log.6"
[ "$(sed -n '/^browser process exited$/,$p' "$log" | grep -c '^Controller.MoveFocus 0$')" -ge 1 ]
end_program

# A view the runtime refuses to make: the message box gives the system's text of the runtime's
# HRESULT (a Windows error wrapped in it, ERROR_ACCESS_DENIED) and the window stays hidden.
rm -f "$log"
KV_WEBVIEW_REFUSE_CONTROLLER=$((0x80070005 - 0x100000000)) start_program
wine "$program" >/dev/null 2>&1
wait_for 'wine "$window_texts" 2>/dev/null | grep -q "Не удалось открыть окно Кавитела"'
refusal=$(wine "$window_texts" 2>/dev/null | grep -m1 "Не удалось открыть окно Кавитела" | tr -d '\r')
system_text=${refusal#"Не удалось открыть окно Кавитела: "}
system_text=${system_text%" (os error 5)"}
[ -n "$system_text" ] && [ "$system_text" != "$refusal" ] &&
  [[ "$refusal" == *" (os error 5)" && "$system_text" != *"Unknown error"* &&
    "$system_text" != *"Неизвестная ошибка"* ]] || { echo "refusal: $(printf %q "$refusal")"; exit 1; }
end_program

# Without a runtime the program runs on from the tray: asked for the window it says in a message
# box that the WebView2 runtime is missing, and its bridge answers meanwhile.
wine reg delete "$state_key" /reg:32 /f >/dev/null 2>&1
rm -f "$log"
start_program
wine "$program" >/dev/null 2>&1
wait_for 'wine "$window_texts" 2>/dev/null | grep -q WebView2'
[ "$(json_field name <<<"$(health)")" = "Кавител" ]
[ ! -e "$log" ] || { echo "the stand-in was loaded"; exit 1; }
end_program
echo "web view end to end: ok"
