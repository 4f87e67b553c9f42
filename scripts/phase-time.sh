#!/usr/bin/env bash
# Sourced by the test commands: `timed_phase NAME COMMAND...` runs COMMAND (a
# program or a shell function) and prints its wall time and the CPU time of
# everything it ran and waited for, with the machine's load beside them: on a
# shared machine a slow phase may be the neighbours'. With
# TESSARINE_PHASE_TIMES naming a file, the line is added to it too, for the
# summary at the end of the whole run (print_phase_times).

# User and system CPU time, in clock ticks, of the waited-for children of shell $1.
children_cpu_ticks() {
  local stat fields
  stat="$(cat "/proc/$1/stat")"
  read -r -a fields <<< "${stat##*) }" # the fields after the command's name
  echo "${fields[13]} ${fields[14]}"   # cutime cstime: fields 16 and 17 of the file
}

timed_phase() {
  local name="$1"; shift
  local ticks; ticks="$(getconf CLK_TCK)"
  local self="$BASHPID" start user0 sys0 user1 sys1 status=0
  start="$(date +%s.%N)"
  read -r user0 sys0 < <(children_cpu_ticks "$self")
  "$@" || status=$?
  read -r user1 sys1 < <(children_cpu_ticks "$self")
  local line
  line="$(awk -v name="$name" -v start="$start" -v now="$(date +%s.%N)" -v t="$ticks" \
              -v u="$((user1 - user0))" -v s="$((sys1 - sys0))" -v load="$(cut -d' ' -f1-3 /proc/loadavg)" \
              'BEGIN { printf "[time] %-16s %6.0f s wall, %6.0f s CPU (user %.0f, sys %.0f), load %s", \
                              name ":", now - start, (u + s) / t, u / t, s / t, load }')"
  [ "$status" -eq 0 ] || line="$line, failed ($status)"
  echo "$line"
  if [ -n "${TESSARINE_PHASE_TIMES:-}" ]; then echo "$line" >> "$TESSARINE_PHASE_TIMES"; fi
  return "$status"
}

print_phase_times() {
  [ -s "${TESSARINE_PHASE_TIMES:-}" ] || return 0
  echo
  echo "[time] each phase of the run:"
  sed 's/^\[time\] /  /' "$TESSARINE_PHASE_TIMES"
}
