#!/usr/bin/env bash
# The page's own spectral gestures (page_gestures.mjs) through
# spectral_length_bench, one process per length, each beside a JACK dummy
# server of its own.
#   bench/spectral/page_gestures.sh BUILD_DIR [MINUTES...]   (default: 4 s, 1, 10)
# 30 minutes needs about 6 GB, its hum line several more; it runs only when
# asked for (TESSARINE_GESTURES picks gestures, see page_gestures.mjs).
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
build="${1:?usage: page_gestures.sh BUILD_DIR [MINUTES...]}"
shift
lengths=("$@")
[ ${#lengths[@]} -gt 0 ] || lengths=(0.0666667 1 10)
gestures="$(mktemp "${TMPDIR:-/tmp}/page-gestures.XXXXXX")"
trap 'rm -f "$gestures"' EXIT
node "$here/page_gestures.mjs" "$gestures"
for minutes in "${lengths[@]}"; do
  echo "== $minutes minutes"
  bash "$here/../../scripts/jack-run.sh" "$build/bin/spectral_length_bench" "$minutes" --no-bounded-q --gestures "$gestures"
done
