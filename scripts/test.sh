#!/usr/bin/env bash
# Installs what is missing, builds everything and runs every test.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"
bash scripts/setup.sh
preset="${TESSARINE_PRESET:-release}"
cmake --preset "$preset" >/dev/null
cmake --build "build/$preset" -j "$(nproc)"

bash scripts/jack-dummy.sh start
trap 'bash "$root/scripts/jack-dummy.sh" stop' EXIT
ctest --test-dir "build/$preset" --output-on-failure -j "$(nproc)"
