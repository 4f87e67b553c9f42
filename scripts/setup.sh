#!/usr/bin/env bash
# Installs every Debian package the build, the run and the tests need.
# Safe to run again: only missing packages are installed.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
mapfile -t wanted < <(grep -vE '^\s*(#|$)' "$here/debian-packages.txt")

# One query for all of them: a package dpkg has never heard of is left out
# of the answer (and makes dpkg-query fail), so it counts as missing.
declare -A installed=()
while IFS=$'\t' read -r pkg status; do
  [ "$status" = "install ok installed" ] && installed["$pkg"]=1
done < <(dpkg-query -W -f='${Package}\t${Status}\n' "${wanted[@]}" 2>/dev/null || true)

missing=()
for pkg in "${wanted[@]}"; do
  [ -n "${installed[$pkg]:-}" ] && continue
  case "$pkg" in
    # node/npm may come from the machine image rather than Debian.
    nodejs) command -v node >/dev/null 2>&1 || missing+=("$pkg") ;;
    npm) command -v npm >/dev/null 2>&1 || missing+=("$pkg") ;;
    *) missing+=("$pkg") ;;
  esac
done
[ "${#missing[@]}" -eq 0 ] && exit 0

sudo_cmd=()
if [ "$(id -u)" -ne 0 ]; then sudo_cmd=(sudo); fi
echo "[setup] installing: ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
"${sudo_cmd[@]}" apt-get update -qq
"${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
