#!/bin/sh
# Runs a command in a network namespace of its own with only the loopback interface up, so that
# a test's bridge on 127.0.0.1:27391 meets no other program's.
exec unshare -rn sh -c 'ip link set lo up && exec "$@"' own_network "$@"
