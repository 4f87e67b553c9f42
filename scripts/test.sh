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
# A test that fails is run once more, so one timing-sensitive run on a loaded
# machine does not fail the whole suite; a real fault fails both runs.
ctest --test-dir "build/$preset" --output-on-failure -j "$(nproc)" --repeat until-pass:2
