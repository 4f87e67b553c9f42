#!/usr/bin/env bash
# Builds the libFuzzer targets (tests/fuzz, clang) and runs each for a few
# seconds from its seed corpus. TESSARINE_FUZZ_SECONDS sets the time per target.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"
bash scripts/setup.sh
cmake --preset fuzz -DTESSARINE_FUZZ_SECONDS="${TESSARINE_FUZZ_SECONDS:-5}" >/dev/null
cmake --build build/fuzz --target tessarine_fuzzers -j "$(nproc)"
ctest --test-dir build/fuzz -L fuzz --output-on-failure -j "$(nproc)"
