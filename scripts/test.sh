#!/usr/bin/env bash
# Builds everything and runs every test: native unit tests (plain and under ASan+UBSan),
# the Wine window tests of the x86_64 build, and the static checks of the i686 product and its
# tests under 32-bit Wine.
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/.." && pwd)
cd "$ROOT"
bash scripts/setup.sh
. scripts/wine-env.sh
trap 'wine_cleanup || true' EXIT
# A signal ends the script through exit, so the EXIT trap runs then too.
trap 'exit 130' INT TERM HUP
wine_prepare

status=0
failed=()
run_suite() {
  local kind=$1; shift
  echo "=== $kind: build"
  bash scripts/build.sh "$kind"
  echo "=== $kind: tests"
  ctest --test-dir "build/$kind" --output-on-failure -j2 "$@" </dev/null || { status=1; failed+=("$kind"); }
}
run_suite native
# The sanitizer build reruns the C++ tests; the script-only checks of the sample data gain nothing there.
run_suite asan -LE samples
# A few seconds of each fuzz target (libFuzzer, clang); a crash fails the run.
echo "=== fuzz: smoke"
bash fuzz/run.sh --smoke </dev/null || { status=1; failed+=(fuzz); }
# The Wine tests need a screen: check again that the X server still answers (or start one).
wine_display
run_suite win64
run_suite win32 -LE wine32
# The i686 product executed under 32-bit Wine (emulated); its set-up is undone at the end.
echo "=== win32: tests under 32-bit Wine"
bash scripts/test-i686.sh </dev/null || { status=1; failed+=("win32 under 32-bit Wine"); }
if [ $status -ne 0 ]; then
  echo "=== some tests failed in: ${failed[*]}"
else
  echo "=== all tests passed: native, asan, fuzz, win64, win32, win32 under 32-bit Wine"
fi
exit $status
