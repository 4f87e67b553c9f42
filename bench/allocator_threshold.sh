#!/usr/bin/env bash
# allocator_threshold.sh BENCH [ARGUMENTS...]: runs a bench twice in one go,
# with glibc's own moving mmap threshold and with the fixed 128 KiB threshold
# the engine once set (MALLOC_MMAP_THRESHOLD_, which glibc reads at start-up),
# so each run's reference and rows meet the same allocator.
set -euo pipefail
bench="$1"
shift
echo "== $(basename "$bench"): glibc's moving threshold"
env -u MALLOC_MMAP_THRESHOLD_ "$bench" "$@"
echo "== $(basename "$bench"): fixed 128 KiB threshold (MALLOC_MMAP_THRESHOLD_=131072)"
MALLOC_MMAP_THRESHOLD_=131072 "$bench" "$@"
