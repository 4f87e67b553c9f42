#!/usr/bin/env bash
# Runs a command in a fresh network namespace with only loopback up, so tests
# that bind the fixed protocol ports never meet another program on them.
set -u
if [ "$(id -u)" -ne 0 ]; then exec unshare -rn bash -c 'ip link set lo up 2>/dev/null; exec "$@"' netns "$@"; fi
exec unshare -n bash -c 'ip link set lo up; exec "$@"' netns "$@"
