#!/usr/bin/env bash
# configure.sh PRESET [cmake arguments]: configures a preset's build folder.
# A folder that is already configured is left to the build: Ninja runs CMake
# again by itself when a CMakeLists.txt or an included cmake file changed.
# Ninja does not watch the presets: a change to them configures again here,
# and so do extra cmake arguments.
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
# CMake leaves an unchanged cache file untouched: the stamp marks the time of
# the last configure from the presets.
stamp="build/$preset/CMakeFiles/configured-from-presets.stamp"
if [ "$#" -eq 0 ] && [ "${#fresh[@]}" -eq 0 ] && [ -f "$stamp" ] && [ -f "build/$preset/build.ninja" ] \
   && ! [ CMakePresets.json -nt "$stamp" ]; then
  exit 0
fi
rm -f "$stamp"
cmake --preset "$preset" "${fresh[@]}" "$@" >/dev/null
touch "$stamp"
