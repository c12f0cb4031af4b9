#!/usr/bin/env bash
# The update installed end to end (run by CTest inside its own network and mount namespaces,
# xvfb-run and dbus-run-session): the program, copied into a folder of the user's own, checks a
# real HTTPS server on loopback (its certificate from a test CA made here), downloads the next
# version signed with a key made here and replaces itself with it in the same process.
# Arguments: the program, its next version, the signing tool, the page script, the test server,
# the mode, the program's version and the next one.
# With "read-only" the program's folder is mounted read-only after the download: the install
# fails, and the page checks that the program runs on, prints again and shows the cause. With
# "same-version" the package is the program itself signed as the next version: once started it
# reports another version than it was installed as, so the old program goes back in its place,
# runs again in the same process and does not take that version again.
set -euo pipefail
program=$1 next=$2 sign=$3 script=$4 server=$5 mode=$6 version=$7 next_version=$8
work=$(mktemp -d)
pid= server_pid=
cleanup() {
  [ -n "$pid" ] && kill "$pid" 2>/dev/null
  [ -n "$server_pid" ] && kill "$server_pid" 2>/dev/null
  mountpoint -q "$work/app" && umount "$work/app"
  rm -rf "$work"
}
trap cleanup EXIT
trap 'echo "failed at line $LINENO"; cat "$work/stderr" 2>/dev/null' ERR
export HOME=$work/home XDG_CONFIG_HOME=$work/config LOCALAPPDATA=$work/local
package=$work/www/updates/$next_version/kavitel
mkdir -p "$HOME" "$work/app" "$(dirname "$package")"
cp "$program" "$work/app/kavitel"
[ "$mode" = same-version ] && next=$program
# Without its debugging sections the next version fits the package size limit.
strip -o "$package" "$next"

# The test CA, the server's certificate for "localhost", the server.
openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 2 -subj /CN=ca \
  -keyout "$work/ca.key" -out "$work/ca.pem" 2>/dev/null
openssl req -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -subj /CN=localhost \
  -keyout "$work/server.key" -out "$work/server.csr" 2>/dev/null
echo "subjectAltName=DNS:localhost" >"$work/ext.cnf"
openssl x509 -req -days 2 -in "$work/server.csr" -CA "$work/ca.pem" -CAkey "$work/ca.key" \
  -CAcreateserial -extfile "$work/ext.cnf" -out "$work/server.pem" 2>/dev/null
node "$server" "$work/server.key" "$work/server.pem" 52428800 "$work/www" >"$work/server.out" &
server_pid=$!
for _ in $(seq 600); do [ -s "$work/server.out" ] && break; sleep 0.1; done
read -r port _ <"$work/server.out"
base=https://localhost:$port

# The next version, signed for its version, and the manifest that offers it.
public_key=$("$sign" keygen "$work/update.key")
entry=$("$sign" sign "$work/update.key" "$package" "$next_version" \
  "$base/updates/$next_version/kavitel")
echo "{\"version\": \"$next_version\", \"notes\": \"Проверка обновления\", \"platforms\": {\"linux-x86_64\": $entry}}" \
  >"$work/www/updates/stable.json"

export KAVITEL_E2E_SCRIPT=$script KAVITEL_E2E_UPDATE_BASE=$base \
  KAVITEL_E2E_UPDATE_KEY=$public_key KAVITEL_E2E_UPDATE_CA=$work/ca.pem
health() {
  curl -s -m 2 -H 'X-Kavitel-Client: abcdefghijklmnopabcdefghijklmnop' \
    http://127.0.0.1:27391/v1/health || true
}
requested() {
  curl -s --cacert "$work/ca.pem" "$base/__requests" | grep -q "\"$1\":$2"
}
"$work/app/kavitel" --data-dir "$work/data" --background 2>"$work/stderr" &
pid=$!

# The page checks at once; the download is under way once the package is asked for.
for _ in $(seq 1200); do requested "/updates/$next_version/kavitel" 1 && break; sleep 0.1; done
requested "/updates/$next_version/kavitel" 1
if [ "$mode" = read-only ]; then
  mount --bind "$work/app" "$work/app"
  mount -o remount,bind,ro "$work/app"
fi
# Showing the window lets the page install.
timeout 60 "$work/app/kavitel" --data-dir "$work/data"

if [ "$mode" = read-only ]; then
  # The page ends the program only when all its checks passed (slowly on a loaded machine).
  for _ in $(seq 1200); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
  if kill -0 "$pid" 2>/dev/null; then echo "the page's checks failed"; cat "$work/stderr"; exit 1; fi
  wait "$pid"
  pid=
  cmp "$program" "$work/app/kavitel"
  [ ! -e "$work/app/kavitel.previous" ]
  echo "install into a read-only folder: failed as it should, the program ran on"
  exit 0
fi

if [ "$mode" = same-version ]; then
  # The old program, back in place, checks again (its page does at start) and finds nothing to
  # install: the refused version is not downloaded again.
  for _ in $(seq 1200); do requested /updates/stable.json 2 && break; sleep 0.1; done
  requested /updates/stable.json 2 || { echo "the old program did not come back"; cat "$work/stderr"; exit 1; }
  for _ in $(seq 1200); do health | grep -q "\"version\":\"$version\"" && break; sleep 0.1; done
  health | grep -q "\"version\":\"$version\""
  kill -0 "$pid"
  cmp "$program" "$work/app/kavitel"
  [ ! -e "$work/app/kavitel.previous" ]
  requested "/updates/$next_version/kavitel" 1
  echo "a package that reports the old version: installed once, the old program back"
  exit 0
fi

for _ in $(seq 1200); do health | grep -q "\"version\":\"$next_version\"" && break; sleep 0.1; done
health | grep -q "\"version\":\"$next_version\"" || { echo "the new version does not answer"; cat "$work/stderr"; exit 1; }
kill -0 "$pid"
[ "$(readlink "/proc/$pid/exe")" = "$work/app/kavitel" ]
ss -ltnp 'sport = :27391' | grep -q "pid=$pid,"
cmp "$package" "$work/app/kavitel"
cmp "$program" "$work/app/kavitel.previous"
echo "update installed: the same process answers as $next_version"
