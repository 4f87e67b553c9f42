#!/usr/bin/env bash
# make-deb.sh BUILD_DIR: packs the built programs of BUILD_DIR into
# BUILD_DIR/package/tessarine_<version>_<arch>.deb, checks it with lintian
# (an error fails; the report is kept beside the package) and prints the
# package's path last.
set -euo pipefail
build="$(cd "$1" && pwd)"
out="$build/package"
rm -rf "$out/_CPack_Packages" "$out"/tessarine_*.deb
(cd "$build" && cpack --config CPackConfig.cmake >/dev/null)
debs=("$out"/tessarine_*.deb)
[ -f "${debs[0]}" ] || { echo "cpack made no package in $out"; exit 1; }
set +e
lintian --fail-on error --info --display-info "${debs[0]}" > "$out/lintian.txt" 2>&1
status=$?
set -e
cat "$out/lintian.txt" >&2
[ "$status" -eq 0 ] || { echo "lintian found errors in ${debs[0]}" >&2; exit 1; }
echo "${debs[0]}"
