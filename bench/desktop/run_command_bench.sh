#!/usr/bin/env bash
# Times `scripts/run.sh` on a built tree to the first paint of the launch
# screen (run_command_bench.mjs). Not a build target: the command it times
# builds the same folder itself.
# Usage: bash bench/desktop/run_command_bench.sh   (TESSARINE_PRESET as for run.sh)
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
build="$root/build/${TESSARINE_PRESET:-release}"
cmake --build "$build" --target tessarine-desktop calix_helper_fake tessarine_e2e_client >/dev/null

export TESSARINE_E2E_SCRIPT="$root/bench/desktop/run_command_bench.mjs"
exec "$root/scripts/netns-run.sh" "$root/scripts/run-isolated.sh" "$root/tests/e2e/run-e2e.sh" \
  "$build/bin" "$build/bin/calix_helper_fake" "$build/artifacts/bench-run-command"
