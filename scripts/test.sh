#!/usr/bin/env bash
# Installs what is missing, builds everything and runs every test.
# TESSARINE_PRESET=asan runs the C++ tests under AddressSanitizer and
# UndefinedBehaviorSanitizer; the end-to-end and front-end suites run in the
# release build only.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"
bash scripts/setup.sh
preset="${TESSARINE_PRESET:-release}"
bash scripts/configure.sh "$preset"
cmake --build "build/$preset" -j "$(nproc)"

# A server that was already running belongs to someone else: leave it running.
if ! bash scripts/jack-dummy.sh running; then
  bash scripts/jack-dummy.sh start
  trap 'bash "$root/scripts/jack-dummy.sh" stop' EXIT
fi

skip=()
if [ "$preset" = asan ]; then
  skip=(-LE 'e2e|frontend')
  export ASAN_OPTIONS="detect_leaks=1"
  export LSAN_OPTIONS="suppressions=$root/scripts/sanitizers/lsan.supp:print_suppressions=0"
  export UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1:suppressions=$root/scripts/sanitizers/ubsan.supp"
fi

# A test that fails is run once more, so one unlucky run on a loaded machine
# does not fail the whole suite; a real fault fails both runs. Every test that
# needed the second run is named at the end.
log="build/$preset/ctest-console.log"
set +e
ctest --test-dir "build/$preset" --output-on-failure -j "$(nproc)" --repeat until-pass:2 "${skip[@]}" 2>&1 | tee "$log"
status=${PIPESTATUS[0]}
set -e
bash scripts/report-retries.sh "$log"
exit "$status"
