#!/usr/bin/env bash
# The Debian package on this machine: builds it from BUILD_DIR, installs it
# with apt, runs the launch end-to-end file against the INSTALLED program,
# removes it with --purge and checks that none of its files is left and that
# the producer's data folder is as it was.
# Usage: package-test.sh BUILD_DIR SOURCE_DIR HELPER_FAKE MAKER_FAKE FARSTEAD_FAKE
# Installing needs root: other users skip (77). So does a machine where a
# tessarine package is installed already: it is the producer's, left alone.
set -euo pipefail
build="$1"; source="$2"; helper_fake="$3"; maker_fake="$4"; farstead_fake="$5"
artifacts="$build/artifacts/package"
package=tessarine

# Marks an install of this test, so that one a killed run left behind is
# removed by the next run, not taken for the producer's.
stamp="$build/package/installed-by-test"
apt_get() { DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout=300 -y -q "$@"; }
is_installed() { dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'installed'; }

if [ "$(id -u)" -ne 0 ]; then echo "[package] skipped: installing a package needs root"; exit 77; fi
if is_installed && [ -f "$stamp" ]; then
  echo "[package] removing the package an earlier run left installed"
  apt_get remove --purge "$package" >/dev/null
fi
rm -f "$stamp"
if is_installed; then
  echo "[package] skipped: a $package package is installed already; it is left alone"; exit 77
fi
rm -rf "$artifacts"
mkdir -p "$artifacts"

data_listing() {
  local folder="${XDG_DATA_HOME:-$HOME/.local/share}/com.tonewarden.tessarine-desktop"
  if [ -d "$folder" ]; then find "$folder" -printf '%p %s %T@\n' | sort; else echo "absent: $folder"; fi
}
data_listing > "$artifacts/data-before.txt"

deb="$(bash "$source/scripts/make-deb.sh" "$build" | tail -n1)"
cp "$build/package/lintian.txt" "$artifacts/"

# Debian's hardening set: lintian names a program without fortified calls,
# relro, now or PIE; the stack protector it does not check, so every ELF file
# the package ships is read for it.
if grep -E '^[A-Z]: [^ ]+: hardening-' "$artifacts/lintian.txt"; then
  echo "lintian finds the package's programs without Debian's hardening"; exit 1
fi
unpacked="$artifacts/unpacked"
dpkg-deb -x "$deb" "$unpacked"
unprotected=()
while IFS= read -r -d '' file; do
  readelf -h "$file" >/dev/null 2>&1 || continue
  readelf --dyn-syms -W "$file" | grep ' __stack_chk_fail@' >/dev/null || unprotected+=("${file#"$unpacked"}")
done < <(find "$unpacked" -type f -print0)
rm -rf "$unpacked"
if [ "${#unprotected[@]}" -gt 0 ]; then printf 'built without the stack protector: %s\n' "${unprotected[@]}"; exit 1; fi

installed_by_us=0
remove_package() {
  if [ "$installed_by_us" -eq 1 ]; then
    apt_get remove --purge "$package" > "$artifacts/remove.log" 2>&1 || { cat "$artifacts/remove.log"; return 1; }
    installed_by_us=0
    rm -f "$stamp"
  fi
}
trap 'remove_package || true' EXIT

installed_by_us=1
touch "$stamp"
apt_get install --no-install-recommends "$deb" > "$artifacts/install.log" 2>&1 || { cat "$artifacts/install.log"; exit 1; }
dpkg -L "$package" > "$artifacts/installed-files.txt"
cat "$artifacts/installed-files.txt"

# One version: the package's and the installed program's.
version="$(dpkg-query -W -f='${Version}' "$package")"
shown="$(/usr/bin/tessarine-desktop --version)"
[ "$shown" = "tessarine-desktop $version" ] || { echo "the program says '$shown', the package $version"; exit 1; }

helper="$(grep '/tessarine-calix-backend$' "$artifacts/installed-files.txt")"
if strings /usr/bin/tessarine-desktop "$helper" | grep -qF -e "$build" -e "$source"; then
  echo "an installed program names the build tree or the checkout"; exit 1
fi

TESSARINE_E2E_ONLY=launch TESSARINE_E2E_DESKTOP_BIN=/usr/bin/tessarine-desktop \
TESSARINE_E2E_PROGRAM_FILES="$(dirname "$helper")" \
  "$source/scripts/netns-run.sh" "$source/scripts/run-isolated.sh" "$source/tests/e2e/run-e2e.sh" \
  /usr/bin "$helper_fake" "$artifacts/e2e" "$maker_fake" "$farstead_fake"

remove_package
trap - EXIT
left=()
while read -r path; do
  [ "$path" = /. ] && continue
  [ -e "$path" ] || [ -L "$path" ] || continue
  # A folder that stays is one that other packages share.
  if [ -d "$path" ] && [ ! -L "$path" ] && dpkg -S "$path" >/dev/null 2>&1; then continue; fi
  left+=("$path")
done < "$artifacts/installed-files.txt"
if [ "${#left[@]}" -gt 0 ]; then printf 'left after removal: %s\n' "${left[@]}"; exit 1; fi

data_listing > "$artifacts/data-after.txt"
diff "$artifacts/data-before.txt" "$artifacts/data-after.txt" || { echo "the producer's data folder changed"; exit 1; }
echo "[package] installed, launched and removed: $deb"
