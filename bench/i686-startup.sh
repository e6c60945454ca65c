#!/usr/bin/env bash
# Start-up of the i686 Quorvex.exe against the i686 minimal dialog on the same template 102, both
# under 32-bit Wine in the emulator of scripts/wine32.sh (absolute times under emulation mean
# little; the ratio is the figure). Called by bench/run.sh; alone: bash bench/i686-startup.sh [rounds]
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/.." && pwd)
cd "$ROOT"
rounds=${1:-10}
win32=$ROOT/build/win32
bash scripts/build.sh win32 >/dev/null
. scripts/wine32.sh
wine32_start >/dev/null 2>&1 || { echo "(32-bit Wine did not start)"; exit 1; }
winpath() { local p="Z:$1"; echo "${p//\//\\}"; }
# The card is never touched at start-up; its image stays under the build folder all the same.
export QUORVEX_CARD_IMAGE; QUORVEX_CARD_IMAGE=$(winpath "$win32/bench/startup-card.qvc")
export QUORVEX_CARD_PROMPT=answer QUORVEX_CARD_PIN=123456
(cd "$win32/bench" && wine32 quorvex_bench_startup.exe "$rounds" \
  "$(winpath "$win32/bench/bench_min_dialog.exe")" "$(winpath "$win32/bin/Quorvex.exe")" </dev/null 2>/dev/null) ||
  echo "(a program did not show its window; see above)"
wine32_stop >/dev/null 2>&1
