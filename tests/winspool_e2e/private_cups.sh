#!/bin/sh
# Runs a command (the Windows test under wine) with a private CUPS scheduler of its own whose
# raw queues send to a printer listening on the loopback:
#   private_cups.sh <command> [arguments]
# The printer keeps what each connection sent as the file 1, 2, ... of the folder named by
# KV_PRINTER_DOCUMENTS (a wine path), written whole when the connection closes. It listens here,
# not in the test: wine's sockets are the wineserver's, which a network namespace of the test's
# own would not hold, so the test could not take a fixed port and tell the queues beforehand.
# wine's winspool finds the scheduler as any CUPS client does, through CUPS_SERVER; the queues
# exist before wine starts, since winspool reads the list of CUPS printers as it loads. The test
# runs in a wine session of its own (../../scripts/wine-session): every process that loads wine's
# spooler makes the printers of its prefix those of its own CUPS scheduler, so a test of another
# kind started meanwhile in a shared prefix, with no scheduler, would take the queues away.
set -eu
# Listing the tests (ctest's discovery at build time) needs no printer.
case " $* " in *" --gtest_list_tests "*) exec "$@" ;; esac
dir=$(mktemp -d "${TMPDIR:-/tmp}/kavitel-cups.XXXXXX")
pid=
printer=
cleanup() {
  for p in $pid $printer; do kill "$p" 2>/dev/null || true; wait "$p" 2>/dev/null || true; done
  rm -rf "$dir"
}
trap cleanup EXIT
mkdir -p "$dir/spool" "$dir/tmp" "$dir/cache" "$dir/state" "$dir/documents"
python3 - "$dir" <<'PY' &
import os, socket, sys
folder = sys.argv[1]
listener = socket.socket()
listener.bind(("127.0.0.1", 0))
listener.listen(8)
with open(os.path.join(folder, "port.tmp"), "w") as port:
    port.write(str(listener.getsockname()[1]))
os.rename(os.path.join(folder, "port.tmp"), os.path.join(folder, "port"))
count = 0
while True:
    connection, _ = listener.accept()
    document = b""
    while chunk := connection.recv(65536):
        document += chunk
    connection.close()
    count += 1
    path = os.path.join(folder, "documents", str(count))
    with open(path + ".tmp", "wb") as file:
        file.write(document)
    os.rename(path + ".tmp", path)
PY
printer=$!
cat >"$dir/cupsd.conf" <<CONF
Listen $dir/cups.sock
LogLevel debug
DefaultAuthType None
Browsing No
WebInterface No
ErrorPolicy abort-job
<Location />
  Order allow,deny
  Allow all
</Location>
<Policy default>
  <Limit All>
    Order allow,deny
    Allow all
  </Limit>
</Policy>
CONF
cat >"$dir/cups-files.conf" <<CONF
ServerRoot $dir
RequestRoot $dir/spool
TempDir $dir/tmp
CacheDir $dir/cache
StateDir $dir/state
ErrorLog $dir/error_log
AccessLog $dir/access_log
PageLog $dir/page_log
ServerBin /usr/lib/cups
DataDir /usr/share/cups
SystemGroup root
Sandboxing Relaxed
CONF
export CUPS_SERVER="$dir/cups.sock"
/usr/sbin/cupsd -f -c "$dir/cupsd.conf" -s "$dir/cups-files.conf" &
pid=$!
tries=0
until LC_ALL=C lpstat -r 2>/dev/null | grep -q "is running"; do
  tries=$((tries + 1))
  [ "$tries" -lt 600 ] || { echo "the private cupsd did not start; see $dir/error_log" >&2; exit 1; }
  sleep 0.1
done
tries=0
until [ -s "$dir/port" ]; do
  tries=$((tries + 1))
  [ "$tries" -lt 600 ] || { echo "the printer did not start listening" >&2; exit 1; }
  sleep 0.1
done
for queue in Этикетки Labels; do
  /usr/sbin/lpadmin -p "$queue" -E -v "socket://127.0.0.1:$(cat "$dir/port")"
done
export KV_PRINTER_DOCUMENTS="Z:$dir/documents"
status=0
"$(dirname "$0")/../../scripts/wine-session" "$@" || status=$?
exit $status
