#!/usr/bin/env bash
# Installs what is missing, builds the release programs and packs them into
# build/release/package/tessarine_<version>_<arch>.deb (checked with lintian).
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"
bash scripts/setup.sh
bash scripts/configure.sh release
cmake --build build/release -j "$(nproc)" --target tessarine-desktop tessarine-calix-backend tessarine_package_files
deb="$(bash scripts/make-deb.sh build/release)"
echo "[package] $deb"
