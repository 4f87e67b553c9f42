#!/usr/bin/env bash
# Runs one test program with its own HOME, XDG folders and TMPDIR.
set -u
root="$(mktemp -d "${TMPDIR:-/tmp}/tessarine-test.XXXXXX")"
mkdir -p "$root/home" "$root/data" "$root/config" "$root/cache" "$root/state" "$root/runtime" "$root/tmp"
chmod 700 "$root/runtime"
export HOME="$root/home" XDG_DATA_HOME="$root/data" XDG_CONFIG_HOME="$root/config" \
       XDG_CACHE_HOME="$root/cache" XDG_STATE_HOME="$root/state" TMPDIR="$root/tmp"
# JACK lives in the shared-memory folders of the user, not XDG_RUNTIME_DIR, so
# isolating the runtime folder does not hide the test server.
export XDG_RUNTIME_DIR="$root/runtime"
"$@"
status=$?
rm -rf "$root"
exit $status
