#!/usr/bin/env bash
# Reads a CTest console log and prints its slowest tests (ten unless told),
# each with its time in this run; a test run twice (--repeat until-pass)
# counts both runs.
# Usage: slowest-tests.sh CTEST_LOG [COUNT]
set -euo pipefail
log="$1"; count="${2:-10}"
echo "[time] the $count slowest tests:"
awk '
  match($0, /Test +#[0-9]+: [^ ]+ /) {
    split(substr($0, RSTART, RLENGTH), part, ": ")
    name = part[2]; sub(/ +$/, "", name)
    if (match($0, /[0-9.]+ sec *$/)) { seconds[name] += substr($0, RSTART) + 0; runs[name]++ }
  }
  END {
    for (name in seconds)
      printf "%10.1f s  %s%s\n", seconds[name], name, (runs[name] > 1 ? " (" runs[name] " runs)" : "")
  }
' "$log" | sort -rn | head -n "$count"
