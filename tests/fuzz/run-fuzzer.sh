#!/usr/bin/env bash
# Runs one libFuzzer target for a bounded time: first every input of its seed
# corpus (the inputs that ever failed among them), then new ones. New inputs
# go to a scratch folder, never into the repository; a failing input is kept
# in ARTIFACT_DIR and belongs in the seed corpus once its fault is fixed.
# Usage: run-fuzzer.sh TARGET SEED_DIR SECONDS MAX_LEN ARTIFACT_DIR
set -euo pipefail
target="$1"; seeds="$2"; seconds="$3"; max_len="$4"; artifacts="$5"
name="$(basename "$target")"
mkdir -p "$artifacts"
scratch="$(mktemp -d "${TMPDIR:-/tmp}/$name.XXXXXX")"
trap 'rm -rf "$scratch"' EXIT
export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1}"
export UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1:suppressions=$(cd "$(dirname "$0")/../.." && pwd)/scripts/sanitizers/ubsan.supp"
set +e
"$target" -max_total_time="$seconds" -max_len="$max_len" -timeout=20 -rss_limit_mb=2560 \
  -malloc_limit_mb=1024 -print_final_stats=1 -artifact_prefix="$artifacts/$name-" "$scratch" "$seeds"
status=$?
set -e
if [ "$status" -ne 0 ]; then
  echo "[fuzz] $name failed: the input is in $artifacts/$name-*;"
  echo "[fuzz] once fixed, add it to $seeds/ so that it is tried on every run"
fi
exit "$status"
