#!/usr/bin/env bash
# The x86_64 zip as a tester on Windows uses it, under Wine:
#   wine-zip.sh <wine> <zip> <qvx-start-window.exe> <work folder> <runner-plan.txt>
# Unpacks the zip into a folder whose path has a space and Chinese characters, starts
# Quorvex.exe from there (its window appears, with the caption buttons' font), runs
# `qvx-card status` on a card image in that folder, and the plan runner when the zip has one.
# One line per check, then "N passed, N failed".
set -uo pipefail
wine=$1 zip=$2 starter=$3 work=$4 plan_file=$5
passed=0 failed=0
check() {
  local what=$1; shift
  if "$@"; then passed=$((passed + 1)); echo "ok   $what"; else failed=$((failed + 1)); echo "FAIL $what"; fi
}
winpath() { "$wine" winepath -w "$1" 2>/dev/null | tr -d '\r'; }

place="$work/测试 目录 Quorvex"
rm -rf "$place"
mkdir -p "$place"
check "the zip unpacks into \"$place\"" bash -c '7z x -y -o"$1" "$2" >/dev/null' _ "$place" "$zip"
top="$place/$(basename "$zip" .zip)"
check "Quorvex.exe is in $top" test -f "$top/Quorvex.exe"

# Nothing of the tester's own card: a card image beside the programs.
export QUORVEX_CARD_IMAGE; QUORVEX_CARD_IMAGE=$(winpath "$top/测试 卡片.qvc")
export QUORVEX_CARD_PROMPT=never

"$wine" "$(winpath "$starter")" "$(winpath "$top/Quorvex.exe")" 30 </dev/null >"$work/start.log" 2>&1
status=$?
sed 's/^/  /' "$work/start.log"
check "Quorvex.exe starts from the unpacked folder and shows its window" test $status -eq 0

# The reading commands never make a card image: reset makes the factory card first.
(cd "$top" && "$wine" qvx-card.exe reset </dev/null >/dev/null 2>&1)
out=$(cd "$top" && "$wine" qvx-card.exe status </dev/null 2>&1 | tr -d '\r')
status=$?
sed 's/^/  /' <<<"$out"
check "qvx-card status works from there (exit $status)" test $status -eq 0
check "qvx-card status shows a factory card" grep -q 'user PIN: 6 of 6 tries left' <<<"$out"
check "the card image was made where QUORVEX_CARD_IMAGE points" test -s "$top/测试 卡片.qvc"

if [ -f "$top/qvx-check.exe" ]; then
  plan=$(cat "$plan_file")
  check "the runner's plan ${plan:-(none named)} is beside it" test -n "$plan" -a -f "$top/$plan"
  out=$(cd "$top" && QUORVEX_CARD_PROMPT=answer QUORVEX_CARD_PIN=123456 "$wine" qvx-check.exe --plan "$plan" </dev/null 2>&1 | tr -d '\r')
  status=$?
  sed 's/^/  /' <<<"$out" | tail -n 20
  check "qvx-check runs its built-in plan ${plan:-(none found)} from there (exit $status)" test $status -eq 0
else
  echo "     (no qvx-check.exe in the zip: no runner to try)"
fi

echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ]
