#!/usr/bin/env bash
# Runs one command beside a JACK dummy server of its own (scripts/jack-dummy.sh),
# named for this run alone and handed to the command as JACK_DEFAULT_SERVER,
# so that device tests run side by side without sharing a server's cycle.
# The server is stopped when the command ends or this script is stopped;
# a command that failed is followed by the end of the server's log.
# Usage: jack-run.sh COMMAND...
set -u
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
# JACK keeps its table of servers (eight at most, machine-wide), sockets and
# semaphores in /dev/shm: the server and the command get a /dev/shm of their
# own, in a mount namespace of their own, so any number of runs side by side
# find room and none meets another's server.
if [ -z "${TESSARINE_JACK_RUN_SHM:-}" ]; then
  export TESSARINE_JACK_RUN_SHM=1
  # Without the right to (a user, or root of a user namespace), in a user namespace of its own.
  if unshare -m true 2>/dev/null; then exec unshare -m --propagation private bash "$0" "$@"; fi
  exec unshare -rm --propagation private bash "$0" "$@"
fi
unset TESSARINE_JACK_RUN_SHM
mount -t tmpfs -o mode=1777 tessarine-jack-shm /dev/shm || { echo "[jack] no /dev/shm of its own"; exit 1; }
dir="$(mktemp -d "${TMPDIR:-/tmp}/tessarine-jack.XXXXXX")"
export JACK_DEFAULT_SERVER="tessarine-${dir##*.}" TESSARINE_JACK_PIDFILE="$dir/jackd.pid"
child=""
finish() {
  [ -n "$child" ] && kill "$child" 2>/dev/null
  bash "$here/jack-dummy.sh" stop
  rm -rf "$dir"
}
trap 'finish; exit 143' TERM
trap 'finish; exit 130' INT
bash "$here/jack-dummy.sh" start || { finish; exit 1; }
# CTest ends a test past its time limit by killing its process tree, which the
# server, started in the background, has left: a watcher outside the tree too
# stops it once this script is gone.
launcher=$$
( (while kill -0 "$launcher" 2>/dev/null; do sleep 1; done; bash "$here/jack-dummy.sh" stop; rm -rf "$dir") \
    </dev/null >/dev/null 2>&1 & )
# In the background, so that a stop reaches the traps at once.
"$@" &
child=$!
wait "$child"
status=$?
child=""
if [ "$status" -ne 0 ]; then
  echo "[jack] the end of server $JACK_DEFAULT_SERVER's log:"
  tail -n 30 "$dir/jackd.log"
fi
finish
exit "$status"
