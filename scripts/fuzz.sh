#!/usr/bin/env bash
# Builds the libFuzzer targets (tests/fuzz, clang) and runs each for a few
# seconds from its seed corpus. TESSARINE_FUZZ_SECONDS sets the time per target.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"
source scripts/phase-time.sh
bash scripts/setup.sh
build() {
  cmake --preset fuzz -DTESSARINE_FUZZ_SECONDS="${TESSARINE_FUZZ_SECONDS:-5}" >/dev/null &&
    cmake --build build/fuzz --target tessarine_fuzzers -j "$(nproc)"
}
timed_phase "fuzz build" build
timed_phase "fuzz" ctest --test-dir build/fuzz -L fuzz --output-on-failure -j "$(nproc)"
