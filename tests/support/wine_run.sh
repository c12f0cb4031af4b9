#!/usr/bin/env bash
# Runs a Windows program of the build under wine, for CTest and the build's generators, within a
# time limit (KV_WINE_RUN_SECONDS, default 120: a test case takes seconds, so a hang fails in
# minutes, not at CI's limit). wine's log of the program's start (the DLLs it loaded, the
# processes it made) is kept aside and shown only when the program fails, with its status and
# the wine session's processes as they were then: a program that hangs or ends before its first
# line leaves nothing else.
log=$(mktemp "${TMPDIR:-/tmp}/kavitel-wine-run.XXXXXX")
trap 'rm -f "$log"' EXIT
limit=${KV_WINE_RUN_SECONDS:-120}

# This prefix's processes (wine's own ones by their environment) and the program's process group,
# found with the shell's builtins alone: the machine may be loaded when this is needed.
session_processes() {
  echo "wine: the processes of this wine session, and the modules of each:"
  local stat pid pgid fields environment task wchan
  for stat in /proc/[0-9]*/stat; do
    pid=${stat#/proc/}
    pid=${pid%/stat}
    { read -r fields <"$stat" && mapfile -d '' environment <"/proc/$pid/environ"; } 2>/dev/null || continue
    fields=${fields##*) } # after the command's name: state, parent, process group, ...
    read -r _ _ pgid _ <<<"$fields"
    [ "$pgid" = "$program" ] || [[ " ${environment[*]} " == *" WINEPREFIX=${WINEPREFIX:-} "* ]] ||
      continue
    ps -o pid=,stat=,wchan:24=,etime=,args= -p "$pid"
    # Where each of its other threads waits: a thread held in its start shows here.
    for task in "/proc/$pid/task/"*; do
      [ "${task##*/}" = "$pid" ] && continue
      wchan=
      read -r wchan <"$task/wchan" 2>/dev/null
      echo "  thread ${task##*/}: ${wchan:-?}"
    done
    grep -oE '[^/]+\.(dll|exe|drv)$' "/proc/$pid/maps" 2>/dev/null | sort -u | tr '\n' ' '
    echo
  done
}

sleep "$limit" &
timer=$!
# A process group of its own, so that the programs it starts under wine end with it.
set -m
WINEDEBUG=${KV_WINE_RUN_DEBUG:-fixme-all,+pid,+timestamp,+loaddll,+process} wine "$@" 2>"$log" &
program=$!
set +m
wait -n -p ended "$program" "$timer"
status=$?
if [ "$ended" = "$timer" ]; then
  session_processes >"$log.processes"
  kill -KILL -- "-$program" 2>/dev/null
  wait "$program"
  status=124
else
  kill "$timer" 2>/dev/null
fi
((status == 0)) && exit 0
{
  cat "$log"
  if ((status == 124)); then
    echo "wine: $1 was still running after $limit s and was ended"
    cat "$log.processes"
    rm -f "$log.processes"
  else
    echo "wine: $1 ended with status $status"
    session_processes
  fi
} >&2
exit "$status"
