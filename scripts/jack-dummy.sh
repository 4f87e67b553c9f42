#!/usr/bin/env bash
# start|stop|running: a JACK server on the dummy driver (48 kHz, 256 frames),
# which runs in real time like a sound card. Only a server this script started
# is stopped; `running` answers whether any server runs. The server is the one
# JACK_DEFAULT_SERVER names (JACK's default without it); TESSARINE_JACK_PIDFILE
# keeps its process id, and its log lies beside it, so that servers of
# different names side by side each have their own.
set -u
pidfile="${TESSARINE_JACK_PIDFILE:-/tmp/tessarine-jack-dummy.pid}"
case "$pidfile" in *.pid) log="${pidfile%.pid}.log" ;; *) log="$pidfile.log" ;; esac
name=()
if [ -n "${JACK_DEFAULT_SERVER:-}" ]; then name=(-n "$JACK_DEFAULT_SERVER"); fi
export JACK_NO_AUDIO_RESERVATION=1

# Ends the server this script started, waiting until it has let go of its socket.
end_started_server() {
  [ -f "$pidfile" ] || return 0
  kill "$(cat "$pidfile")" 2>/dev/null || true
  for _ in $(seq 1 50); do kill -0 "$(cat "$pidfile")" 2>/dev/null || break; sleep 0.1; done
  rm -f "$pidfile"
}

case "${1:-}" in
  start)
    if jack_wait -c 2>/dev/null | grep -q '^running'; then
      echo "[jack] a server is already running"; exit 0
    fi
    # Real-time first, as a sound card's server runs: its clients' process
    # threads then keep their cycle beside busy ordinary threads. Where the
    # system refuses real-time scheduling, the server runs without it.
    # A generous client time-out: on a loaded machine a late client is kept, not dropped.
    for mode in --realtime --no-realtime; do
      nohup jackd "${name[@]}" "$mode" -t 4000 -d dummy -r 48000 -p 256 >"$log" 2>&1 &
      echo $! > "$pidfile"
      for _ in $(seq 1 100); do
        if jack_wait -c 2>/dev/null | grep -q '^running'; then
          # A server refused real-time scheduling runs on without it.
          if grep -aq 'Cannot use real-time scheduling' "$log"; then mode="$mode, refused: ordinary priority"; fi
          echo "[jack] dummy server running ($mode)"; exit 0
        fi
        kill -0 "$(cat "$pidfile")" 2>/dev/null || break
        sleep 0.1
      done
      end_started_server
      echo "[jack] the dummy server did not start $mode:"; cat "$log"
    done
    exit 1 ;;
  running)
    jack_wait -c 2>/dev/null | grep -q '^running' ;;
  stop)
    end_started_server ;;
  *) echo "usage: $0 start|stop|running"; exit 2 ;;
esac
