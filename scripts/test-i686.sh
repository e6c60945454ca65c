#!/usr/bin/env bash
# The i686 product executed: the win32 build's tests labelled wine32 under 32-bit Wine in the
# emulation of scripts/wine32.sh (the README, "The i686 product under 32-bit Wine"), with the
# x86_64 build's DLL and qvx-card beside it for the card-image test (host Wine). Expects both
# builds made; fails when something of the emulation is left afterwards (wine32_stop checks).
set -uo pipefail
ROOT=$(cd "$(dirname "$0")/.." && pwd)
cd "$ROOT"
. scripts/wine-env.sh
. scripts/wine32.sh
# The host's Wine for the x86_64 side: its prefix, and a persistent server so CTest's pipes are
# not inherited. What this run starts of it (not what ran before) is ended at the end.
wine_prepare || exit 1
trap 'wine_cleanup || true' EXIT
status=0
wine32_start || exit 1
bash scripts/build.sh win32 -DQUORVEX_WIN64_BUILD="$ROOT/build/win64" || status=1
if [ $status -eq 0 ]; then
  DISPLAY=$(wine32_display) ctest --test-dir build/win32 -L wine32 --output-on-failure </dev/null || status=1
fi
wine32_stop || status=1
exit $status
