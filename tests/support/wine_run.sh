#!/usr/bin/env bash
# Runs a Windows program of the build under wine, for CTest and the build's generators. A program
# that fails says with which status: one that ended before writing anything (seen rarely under
# load, before main's first line) leaves nothing else in the test log.
wine "$@"
status=$?
((status == 0)) || echo "wine: $1 ended with status $status" >&2
exit "$status"
