#!/usr/bin/env bash
# configure.sh PRESET [cmake arguments]: configures a preset's build folder.
# A folder an older checkout configured with GCC for the asan preset (now
# clang) starts afresh: after a compiler change CMake would go on without the
# preset's settings.
set -euo pipefail
preset="$1"
shift
fresh=()
cache="build/$preset/CMakeCache.txt"
if [ "$preset" = asan ] && [ -f "$cache" ] && ! grep -q '^CMAKE_CXX_COMPILER:[A-Z]*=.*clang++$' "$cache"; then
  fresh=(--fresh)
fi
cmake --preset "$preset" "${fresh[@]}" "$@" >/dev/null
