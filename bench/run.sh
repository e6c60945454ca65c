#!/usr/bin/env bash
# Builds what the benchmarks need and runs them all, printing one table per benchmark:
#   1. the card's SM2/SM3/SM4 against libgcrypt alone and OpenSSL 3 (native, Google Benchmark);
#   2. click -> result line of every operation of both windows on the virtual card (Wine), what
#      a text write into a multi-line field costs, and the card's own costs below the DLL;
#   3. whole reads of 1 KB to 2 MB field texts on a real edit control (Wine);
#   4. start-up of Quorvex.exe against a minimal dialog program on template 102 (Wine), as
#      built and stripped, and the load of SSCardDriver.dll alone;
#   5. the same start-up ratio for the i686 build under 32-bit Wine in the emulator
#      (bench/i686-startup.sh).
# Figures are medians of repeated, interleaved runs; the ratios are what to compare, since the
# machines are shared. A goal is only printed as met or missed, and only with both sides measured;
# a benchmark that could not measure one side is named with its error, and the run exits 1.
#
# Usage: bash bench/run.sh [quick]
#   quick                 fewer repetitions (a minute or two instead of about five)
#   BENCH_NATIVE_DIR=dir  build and run the native benchmarks in dir (default: scripts/build.sh
#   BENCH_WIN64_DIR=dir   native / win64, that is build/native and build/win64)
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/.." && pwd)
cd "$ROOT"

if [ "${1:-}" = quick ]; then
  reps=3 ui_rounds=10 read_rounds=5 start_rounds=6 spy_rounds=2
else
  reps=9 ui_rounds=40 read_rounds=15 start_rounds=20 spy_rounds=5
fi

bash scripts/setup.sh >/dev/null

build() {  # build KIND DIR TARGETS...
  local kind=$1 dir=$2; shift 2
  if [ "$dir" = "$ROOT/build/$kind" ]; then
    bash scripts/build.sh "$kind" >/dev/null
  else
    local args=() type=RelWithDebInfo
    [ "$kind" = win64 ] && args=(-DCMAKE_TOOLCHAIN_FILE="$ROOT/cmake/toolchain-mingw-x86_64.cmake") && type=Release
    cmake -S "$ROOT" -B "$dir" -DCMAKE_BUILD_TYPE=$type "${args[@]}" >/dev/null
    cmake --build "$dir" -j"$(nproc)" --target "$@" >/dev/null
  fi
}

native=${BENCH_NATIVE_DIR:-$ROOT/build/native}
win64=${BENCH_WIN64_DIR:-$ROOT/build/win64}
echo "building (native: ${native#$ROOT/}, win64: ${win64#$ROOT/}) ..."
build native "$native" bench_crypto
build win64 "$win64" quorvex_bench_ui quorvex_bench_card quorvex_bench_startup bench_min_dialog bench_min_dialog_driver \
  Quorvex vcard_dll qvx_spy qvx-spy-bench

out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT

echo
echo "machine: $(nproc) CPUs, $(grep -m1 'model name' /proc/cpuinfo | sed 's/.*: //'), $(date -u '+%Y-%m-%d %H:%M UTC')"

echo
echo "== 1. crypto: the card against OpenSSL 3 (native, CPU time, median of $reps interleaved repetitions)"
"$native/bench/bench_crypto" --benchmark_repetitions="$reps" --benchmark_min_time=0.1 \
  --benchmark_enable_random_interleaving=true --benchmark_report_aggregates_only=true \
  --benchmark_format=json --benchmark_out="$out/crypto.json" --benchmark_out_format=json >/dev/null 2>"$out/crypto.err" ||
  { cat "$out/crypto.err"; exit 1; }
incomplete=0
python3 bench/summarize.py "$out/crypto.json" || incomplete=1

# A Wine prefix (and so a wineserver) of the benchmarks' own: other Wine programs on the shared
# prefix would queue on the same server and show up in the timings.
export QUORVEX_WINEPREFIX=${QUORVEX_WINEPREFIX:-$ROOT/build/bench-wineprefix}
. scripts/wine-env.sh
# The Xvfb and wineserver that wine_prepare starts are ended by their recorded ids when the run
# ends, however it ends (a signal ends it through exit, so the EXIT trap runs then too).
trap 'wine_cleanup || true; rm -rf "$out"' EXIT
trap 'exit 130' INT TERM HUP
wine_prepare
wpath() { "$WINE" winepath -w "$1" 2>/dev/null | tr -d '\r'; }

# A fresh card each run; the PIN prompt answered from the environment, never shown.
card="$out/card.img"
export QUORVEX_CARD_IMAGE; QUORVEX_CARD_IMAGE=$(wpath "$card")
export QUORVEX_CARD_PROMPT=answer QUORVEX_CARD_PIN=123456 QUORVEX_CARD_NEW_PIN=123456

bench_dir="$win64/bench"
ui() { (cd "$bench_dir" && "$WINE" quorvex_bench_ui.exe "$@" </dev/null 2>/dev/null); }

echo
echo "== 2. what a tester feels (Wine, virtual card; load average $(cut -d' ' -f1-3 /proc/loadavg))"
ui ops "$ui_rounds" || echo "(some operations failed; see above)"
echo
ui textwrite "$read_rounds" || true
echo
(cd "$bench_dir" && "$WINE" quorvex_bench_card.exe "$(wpath "$out/card2.img")" "$ui_rounds" </dev/null 2>/dev/null) || true

echo
echo "== 3. whole reads (Wine)"
ui wholeread "$read_rounds" || echo "(a read went wrong; see above)"

echo
echo "== 4. start-up (Wine; load average $(cut -d' ' -f1-3 /proc/loadavg))"
# As built (with debug information), and stripped as a shipped copy would be.
mkdir -p "$out/stripped"
for f in "$win64/bin/Quorvex.exe" "$win64/bin/SSCardDriver.dll" "$bench_dir/bench_min_dialog.exe"; do
  x86_64-w64-mingw32-strip -o "$out/stripped/$(basename "$f")" "$f"
done
ui init "$read_rounds" || true
echo
(cd "$bench_dir" && "$WINE" quorvex_bench_startup.exe "$start_rounds" \
  "$(wpath "$bench_dir/bench_min_dialog.exe")" "$(wpath "$win64/bin/Quorvex.exe")" \
  "$(wpath "$out/stripped/bench_min_dialog.exe")" "$(wpath "$out/stripped/Quorvex.exe")" </dev/null 2>/dev/null) ||
  echo "(a program did not show its window; see above)"
echo
for dll in "$win64/bin/SSCardDriver.dll" "$out/stripped/SSCardDriver.dll"; do
  (cd "$bench_dir" && "$WINE" quorvex_bench_startup.exe load "$start_rounds" "$(wpath "$dll")" </dev/null 2>/dev/null) || true
done

echo
echo "== 5. i686 start-up (32-bit Wine under emulation; load average $(cut -d' ' -f1-3 /proc/loadavg))"
bash bench/i686-startup.sh "$start_rounds" || true
echo
echo "== 6. qvx-spy: PKI_HashData straight and through the spy (Wine; load average $(cut -d' ' -f1-3 /proc/loadavg))"
# The spy in front of a copy of the virtual card, as a tester sets it up; a trace line per call.
mkdir -p "$out/spy"
cp "$win64/bin/spy/SSCardDriver.dll" "$out/spy/SSCardDriver.dll"
cp "$win64/bin/SSCardDriver.dll" "$out/spy/SSCardDriver.real.dll"
echo "| call | calls | straight us | through the spy us | difference of medians | median added per call | goal |"
echo "|---|---|---|---|---|---|---|"
QVX_SPY_TRACE=$(wpath "$out/spy/trace.jsonl") "$WINE" "$bench_dir/qvx-spy-bench.exe" "$(wpath "$win64/bin/SSCardDriver.dll")" \
  "$(wpath "$out/spy/SSCardDriver.dll")" "$spy_rounds" 1000 </dev/null 2>/dev/null || echo "(the spy bench failed)"
if [ $incomplete -ne 0 ]; then
  echo
  echo "incomplete: some crypto rows had no figure on one side (listed under table 1)"
  exit 1
fi
