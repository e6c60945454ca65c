#!/usr/bin/env bash
# Builds the fuzz targets (clang, ASan+UBSan, libFuzzer) in build/fuzz and runs each one on
# its seed corpus, made from samples/.
#   fuzz/run.sh --smoke              a few seconds per target (CI)
#   fuzz/run.sh [--runs N] [target]  the full run: N executions per target (default 1000000)
#   fuzz/run.sh --time S [target]    S seconds per target
# A crash leaves the input in build/fuzz/findings/<target>/ and fails the script; the summary
# gives each target's executions and corpus size, its log is build/fuzz/logs/<target>.log.
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/.." && pwd)
BUILD=${QUORVEX_FUZZ_BUILD:-$ROOT/build/fuzz}
TARGETS=(fuzz_base64 fuzz_certificate fuzz_signature_der fuzz_ciphertext_der fuzz_envelope fuzz_card_image
         fuzz_entry_points)
declare -A CORPUS=([fuzz_base64]=base64 [fuzz_certificate]=certificate [fuzz_signature_der]=signature
                   [fuzz_ciphertext_der]=ciphertext [fuzz_envelope]=envelope [fuzz_card_image]=image
                   [fuzz_entry_points]=entry)
# libksba leaks inside itself on malformed certificates (lsan.supp). With leak checks on, every
# such input costs a full leak scan, and with them off the leaks pile up (about 4 KB an input):
# these targets fuzz without leak checks in rounds of at most 100000 inputs, each a fresh
# process on the shared corpus, and their corpus is then run once more with leak checks.
declare -A LEAK_PASS=([fuzz_certificate]=1 [fuzz_entry_points]=1)

mode=full runs=1000000 seconds=0 only=()
while [ $# -gt 0 ]; do
  case "$1" in
    --smoke) mode=smoke; seconds=3 ;;
    --runs) runs=$2; shift ;;
    --time) seconds=$2; shift ;;
    -h|--help) sed -n '2,9p' "$0"; exit 0 ;;
    fuzz_*) only+=("$1") ;;
    *) echo "usage: $0 [--smoke | --runs N | --time S] [target...]" >&2; exit 2 ;;
  esac
  shift
done
[ ${#only[@]} -gt 0 ] && TARGETS=("${only[@]}")

echo "=== fuzz: build ($BUILD)"
CC=clang CXX=clang++ cmake -S "$ROOT" -B "$BUILD" -DQUORVEX_FUZZ=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$BUILD" --target quorvex_fuzzers -j"$(nproc)" >/dev/null

# Seeds from the sample data, renewed on every run; what the fuzzer finds goes to corpus/.
SEEDS=$BUILD/seeds
rm -rf "$SEEDS"
"$BUILD/fuzz/fuzz_make_seeds" "$ROOT/samples" "$SEEDS"
mkdir -p "$SEEDS/entry"

export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1:symbolize=1}
export LSAN_OPTIONS=${LSAN_OPTIONS:-suppressions=$ROOT/fuzz/lsan.supp:print_suppressions=0}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
status=0
summary=()
for t in "${TARGETS[@]}"; do
  exe=$BUILD/fuzz/$t
  if [ ! -x "$exe" ]; then
    echo "fuzz: $t was not built" >&2
    status=1
    continue
  fi
  corpus=$BUILD/corpus/$t findings=$BUILD/findings/$t log=$BUILD/logs/$t.log
  # The smoke run starts from the seeds alone each time, so its length doesn't grow with the
  # corpus that full runs keep.
  if [ $mode = smoke ]; then corpus=$BUILD/smoke-corpus/$t; rm -rf "$corpus"; fi
  mkdir -p "$corpus" "$findings" "$(dirname "$log")"
  args=(-artifact_prefix="$findings/" -print_final_stats=1 -max_len=32768 -timeout=30 -rss_limit_mb=4096)
  if [ "$seconds" -gt 0 ]; then args+=(-max_total_time="$seconds"); else args+=(-runs="$runs"); fi
  echo "=== fuzz: $t (${args[*]: -1})"
  : >"$log"
  # libksba reports every parse error on stderr; those lines are dropped from the log.
  fuzz_once() { "$exe" "$@" 2>&1 | grep -v -e '^ksba: ' -e '^Oops, ksba_cert_get_image' -e '^$' >>"$log"; return "${PIPESTATUS[0]}"; }
  ok=1 done=0
  if [ -z "${LEAK_PASS[$t]:-}" ]; then
    fuzz_once "${args[@]}" "$corpus" "$SEEDS/${CORPUS[$t]}" || ok=0
    done=$(grep -E '^Done [0-9]+ runs' "$log" | tail -1 | awk '{print $2}')
  else
    args+=(-detect_leaks=0)
    if [ "$seconds" -gt 0 ]; then
      fuzz_once "${args[@]}" "$corpus" "$SEEDS/${CORPUS[$t]}" || ok=0
    else
      left=$runs
      while [ $ok = 1 ] && [ "$left" -gt 0 ]; do
        round=$(( left < 100000 ? left : 100000 ))
        fuzz_once "${args[@]/-runs=*/-runs=$round}" "$corpus" "$SEEDS/${CORPUS[$t]}" || ok=0
        left=$(( left - round ))
      done
    fi
    done=$(grep -E '^Done [0-9]+ runs' "$log" | awk '{n += $2} END {print n + 0}')
    [ $ok = 1 ] && { fuzz_once -artifact_prefix="$findings/" -detect_leaks=1 -runs=0 "$corpus" || ok=0; }
  fi
  if [ $ok = 1 ]; then
    summary+=("$t: ${done:-0} runs clean, corpus $(ls "$corpus" | wc -l) inputs${LEAK_PASS[$t]:+, re-run with leak checks}")
  else
    echo "fuzz: $t FAILED; its log follows" >&2
    tail -60 "$log" >&2
    summary+=("$t: CRASH (input in $findings)")
    status=1
  fi
done
echo "=== fuzz: summary ($mode)"
printf '  %s\n' "${summary[@]}"
exit $status
