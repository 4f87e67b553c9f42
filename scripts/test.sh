#!/usr/bin/env bash
# Installs what is missing, builds everything and runs every test.
# TESSARINE_PRESET=asan runs the C++ tests under AddressSanitizer and
# UndefinedBehaviorSanitizer; the end-to-end and front-end suites run in the
# release build only. Each phase's wall and CPU time is printed, and the ten
# slowest tests.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"
source scripts/phase-time.sh
preset="${TESSARINE_PRESET:-release}"
phase=""
if [ "$preset" = asan ]; then phase="sanitized "; fi
timed_phase "${phase}setup" bash scripts/setup.sh

build() { bash scripts/configure.sh "$preset" && cmake --build "build/$preset" -j "$(nproc)"; }
timed_phase "${phase}build" build

skip=()
if [ "$preset" = asan ]; then
  skip=(-LE 'e2e|frontend')
  export ASAN_OPTIONS="detect_leaks=1"
  export LSAN_OPTIONS="suppressions=$root/scripts/sanitizers/lsan.supp:print_suppressions=0"
  export UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1:suppressions=$root/scripts/sanitizers/ubsan.supp"
fi

# A failing test is run once more, so one unlucky run on a loaded machine
# does not fail the whole suite; a real fault fails both runs. Every test that
# needed the second run is named at the end.
log="build/$preset/ctest-console.log"
run_tests() {
  ctest --test-dir "build/$preset" --output-on-failure -j "$(nproc)" --repeat until-pass:2 "${skip[@]}" 2>&1 | tee "$log"
  return "${PIPESTATUS[0]}"
}
status=0
timed_phase "${phase}tests" run_tests || status=$?
bash scripts/report-retries.sh "$log"
bash scripts/slowest-tests.sh "$log"
exit "$status"
