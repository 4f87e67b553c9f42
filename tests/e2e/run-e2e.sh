#!/usr/bin/env bash
# End-to-end tests of the real window: Xvfb, WebKitWebDriver, and the
# node test runner driving tessarine-desktop --automation.
# Usage: run-e2e.sh BIN_DIR HELPER_FAKE ARTIFACT_DIR [MAKER_FAKE [FARSTEAD_FAKE]]
# With MAKER_FAKE, the maker's API and web hosts are loopback fakes that the
# tests script through makerFake.mjs. FARSTEAD_FAKE is the companion plug-in
# fake that tests start themselves (farsteadFake.mjs).
# With TESSARINE_E2E_SCRIPT set, runs that one node script instead (benchmarks).
# With TESSARINE_E2E_ONLY="name ...", runs only those name.test.mjs files.
# With TESSARINE_E2E_DESKTOP_BIN set (an installed program), that program
# runs as it is, with the helper it finds itself.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
bin_dir="$1"; helper_fake="$2"; artifacts="$3"; maker_fake="${4:-}"; farstead_fake="${5:-}"
mkdir -p "$artifacts"
work="$(mktemp -d "${TMPDIR:-/tmp}/tessarine-e2e.XXXXXX")"
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT

if [ ! -d "$here/node_modules/selenium-webdriver" ]; then
  (cd "$here" && npm ci --no-audit --no-fund >/dev/null)
fi

# Without the real helper in this build, the desktop gets the helper fake
# in its place, in a folder of its own.
desktop_bin="$bin_dir/tessarine-desktop"
if [ -n "${TESSARINE_E2E_DESKTOP_BIN:-}" ]; then
  desktop_bin="$TESSARINE_E2E_DESKTOP_BIN"
elif [ ! -x "$bin_dir/tessarine-calix-backend" ]; then
  mkdir -p "$work/app"
  cp "$bin_dir/tessarine-desktop" "$work/app/"
  cp "$helper_fake" "$work/app/tessarine-calix-backend"
  desktop_bin="$work/app/tessarine-desktop"
  export TESSARINE_E2E_FAKE_HELPER=1
fi

if [ -n "$maker_fake" ]; then
  "$maker_fake" api web > "$work/maker.json" 2> "$artifacts/maker-fake.log" &
  pids+=($!)
  for _ in $(seq 1 100); do [ -s "$work/maker.json" ] && break; sleep 0.05; done
  [ -s "$work/maker.json" ] || { echo "the maker fake did not start"; exit 1; }
  export TESSARINE_MAKER_FAKE="$(head -n1 "$work/maker.json")"
  export TESSARINE_MAKER_API_BASE="$(node -e 'console.log(JSON.parse(process.argv[1]).instances.api)' "$TESSARINE_MAKER_FAKE")"
  export TESSARINE_MAKER_WEB_BASE="$(node -e 'console.log(JSON.parse(process.argv[1]).instances.web)' "$TESSARINE_MAKER_FAKE")"
  export TESSARINE_ACCESS_TOKEN="e2e-access-token"
fi

# Skia's GPU painting on Xvfb's software GL (Mesa swrast) crashes the web
# process now and then ("page crash or hang"; SkiaGPUWorker segfaults in
# swrast_dri.so), most under many repaints: the tests' window paints on the
# CPU, as the program chooses by itself on a software renderer; the variable
# set here keeps the choice the same on a machine with a GPU. Benchmarks keep
# GPU painting, which the program leaves alone when the variable says "0":
# painting on the CPU holds the page's thread long enough to double a
# command's round trip.
if [ -z "${TESSARINE_E2E_SCRIPT:-}" ]; then export WEBKIT_SKIA_ENABLE_CPU_RENDERING=1
else export WEBKIT_SKIA_ENABLE_CPU_RENDERING=0; fi

exec 3> "$work/display"
Xvfb -displayfd 3 -screen 0 1600x1000x24 -nolisten tcp > "$work/xvfb.log" 2>&1 &
pids+=($!)
for _ in $(seq 1 100); do [ -s "$work/display" ] && break; sleep 0.05; done
[ -s "$work/display" ] || { echo "Xvfb did not start"; cat "$work/xvfb.log"; exit 1; }
export DISPLAY=":$(head -n1 "$work/display")"

port=$(( 20000 + RANDOM % 20000 ))
WebKitWebDriver --port="$port" > "$artifacts/webdriver.log" 2>&1 &
pids+=($!)
export TESSARINE_WEBDRIVER_PID=$!  # a session start past its guard ends what the driver launched
for _ in $(seq 1 100); do
  (exec 4<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null && break
  sleep 0.05
done

export TESSARINE_WEBDRIVER_URL="http://127.0.0.1:$port"
export TESSARINE_DESKTOP_BIN="$desktop_bin"
export TESSARINE_E2E_ARTIFACTS="$artifacts"
if [ -n "$farstead_fake" ]; then export TESSARINE_FARSTEAD_FAKE="$farstead_fake"; fi
if [ -n "${TESSARINE_E2E_SCRIPT:-}" ]; then
  node "$TESSARINE_E2E_SCRIPT"
else
  files=("$here"/*.test.mjs)
  if [ -n "${TESSARINE_E2E_ONLY:-}" ]; then
    files=()
    for name in $TESSARINE_E2E_ONLY; do files+=("$here/$name.test.mjs"); done
  fi
  node --test --test-concurrency=1 "${files[@]}"
fi
