#!/bin/sh
# Runs a test in a private network namespace with only the loopback device up, so
# fixed ports (127.0.0.1:3000, localhost:8088, 8000-8003) never meet another run's.
exec unshare --net sh -c 'ip link set lo up && exec "$@"' sh "$@"
