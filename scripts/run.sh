#!/usr/bin/env bash
# Installs what is missing, builds the release preset and starts the desktop
# application (extra arguments are passed on).
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"
bash scripts/setup.sh
preset="${TESSARINE_PRESET:-release}"
bash scripts/configure.sh "$preset"
cmake --build "build/$preset" -j "$(nproc)" --target tessarine-desktop
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  echo "tessarine-desktop needs a graphical display, and neither DISPLAY nor WAYLAND_DISPLAY is set." >&2
  echo "Start it from a desktop session, or on a headless machine: xvfb-run -a bash scripts/run.sh" >&2
  exit 1
fi
exec "build/$preset/bin/tessarine-desktop" "$@"
