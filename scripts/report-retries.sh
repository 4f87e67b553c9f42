#!/usr/bin/env bash
# Reads a CTest console log of a run with --repeat until-pass:N and prints
# every test that failed a run and then passed: a retry hides a race or a
# timing assumption, so each one is named rather than silently forgiven.
# Usage: report-retries.sh CTEST_LOG
set -euo pipefail
log="$1"
retried="$(awk '
  match($0, /Test +#[0-9]+: [^ ]+ /) {
    split(substr($0, RSTART, RLENGTH), part, ": ")
    name = part[2]; sub(/ +$/, "", name)
    if ($0 ~ /\*\*\*/) failed[name] = 1
    else if ($0 ~ / Passed /) passed[name] = 1
  }
  END { for (name in failed) if (name in passed) print name }
' "$log" | sort)"
if [ -n "$retried" ]; then
  echo
  echo "[test] passed only on a second run (a race or a timing assumption to fix):"
  printf '  %s\n' $retried
else
  echo "[test] no test needed a second run"
fi
