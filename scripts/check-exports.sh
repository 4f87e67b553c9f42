#!/usr/bin/env bash
# Fails when a shared library exports a defined symbol outside the tessarine_ prefix.
set -euo pipefail
lib="$1"
symbols=$(nm -D --defined-only "$lib" | awk '{print $3}')
count=$(printf '%s\n' "$symbols" | grep -c '^tessarine_' || true)
others=$(printf '%s\n' "$symbols" | grep -v '^tessarine_' | grep -v '^$' || true)
if [ -n "$others" ]; then
  echo "exported outside the C interface:"; printf '%s\n' "$others" | head -20; exit 1
fi
[ "$count" -ge 1 ] || { echo "no tessarine_ symbol exported"; exit 1; }
echo "$count tessarine_ symbols exported, nothing else"
