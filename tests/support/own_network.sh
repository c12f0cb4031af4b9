#!/bin/sh
# Runs a command in a network namespace of its own with only loopback up: a test that starts the
# real program on its fixed port then never meets another run's program on that port.
exec unshare --net -- sh -c 'ip link set lo up && exec "$@"' own_network "$@"
