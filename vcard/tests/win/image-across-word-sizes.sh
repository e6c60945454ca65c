#!/usr/bin/env bash
# The card image is one file format for both word sizes: an image the 32-bit DLL wrote is read by
# the 64-bit DLL and qvx-card, and the other way round.
# Usage: image-across-word-sizes.sh <work dir> <wine32> <dll tests 32> <SSCardDriver.dll 32>
#        <qvx-card.exe 32> <x86_64 build folder>
# The 32-bit programs run through <wine32>, the 64-bit ones through the host's Wine ($WINE).
set -uo pipefail
dir=$1 wine32=$2 tests32=$3 dll32=$4 card32=$5 build64=$6
wine64=${WINE:-wine}
tests64=$build64/vcard/tests/win/vcard_dll_tests.exe dll64=$build64/bin/SSCardDriver.dll card64=$build64/bin/qvx-card.exe
for f in "$tests64" "$dll64" "$card64"; do
  [ -f "$f" ] || { echo "FAIL: $f is missing (build the x86_64 build first)"; exit 1; }
done
rm -rf "$dir"
mkdir -p "$dir"
passed=0 failed=0
ok()   { echo "ok   $*"; passed=$((passed + 1)); }
fail() { echo "FAIL $*"; failed=$((failed + 1)); }
winpath() { local p="Z:$1"; echo "${p//\//\\}"; }
# qvx-card's status with Windows line ends made plain.
status() { "$1" "$2" --image "$(winpath "$3")" status </dev/null | tr -d '\r'; }

# writer: 32 or 64; the image is read by the other word size's DLL and qvx-card.
across() {
  local from=$1 image="$dir/card-from-$1.qvc"
  local wfrom tfrom dfrom cfrom wto tto dto cto
  if [ "$from" = 32 ]; then
    wfrom=$wine32 tfrom=$tests32 dfrom=$dll32 cfrom=$card32 wto=$wine64 tto=$tests64 dto=$dll64 cto=$card64
  else
    wfrom=$wine64 tfrom=$tests64 dfrom=$dll64 cfrom=$card64 wto=$wine32 tto=$tests32 dto=$dll32 cto=$card32
  fi
  local to=$((96 - from)) out
  if out=$("$wfrom" "$tfrom" "$dfrom" personalize "$image" </dev/null 2>&1); then
    ok "$from-bit DLL personalizes a card"
  else
    fail "$from-bit DLL personalizes a card: $out"; return
  fi
  local mine theirs
  mine=$(status "$wfrom" "$cfrom" "$image")
  theirs=$(status "$wto" "$cto" "$image")
  if [ -n "$theirs" ] && [ "$mine" = "$theirs" ]; then
    ok "$to-bit qvx-card shows the $from-bit card as the $from-bit one does"
  else
    fail "$to-bit qvx-card shows the $from-bit card differently"
    diff <(echo "$mine") <(echo "$theirs")
  fi
  # What personalize left: the user PIN a try short, both keys and certificates, no pending step.
  local app1 left max
  app1=$(echo "$theirs" | sed -n '/^application 1/,/^application 2/p')
  read -r left max < <(echo "$app1" | sed -n 's/^  user PIN: \([0-9]*\) of \([0-9]*\) tries left$/\1 \2/p')
  if [ -n "${max:-}" ] && [ $((max - left)) -eq 1 ] &&
     [ "$(echo "$app1" | grep -c 'key: present, certificate: present')" -eq 2 ] &&
     echo "$theirs" | grep -qx 'write step one: not pending'; then
    ok "$to-bit qvx-card: user PIN $left of $max tries, keys and certificates present"
  else
    fail "$to-bit qvx-card: not the personalized card"; echo "$theirs"
  fi
  local c_mine c_theirs
  c_mine=$("$wfrom" "$cfrom" --image "$(winpath "$image")" export-cert 12 </dev/null | tr -d '\r')
  c_theirs=$("$wto" "$cto" --image "$(winpath "$image")" export-cert 12 </dev/null | tr -d '\r')
  if [ -n "$c_theirs" ] && [ "$c_mine" = "$c_theirs" ]; then
    ok "$to-bit qvx-card exports the $from-bit card's signature certificate"
  else
    fail "$to-bit qvx-card exports a different signature certificate"
  fi
  # Last: its right PIN gives the user PIN its tries back.
  if out=$("$wto" "$tto" "$dto" personalized "$image" </dev/null 2>&1); then
    ok "$to-bit DLL reads the $from-bit DLL's card: certificates, keys, new PIN"
  else
    fail "$to-bit DLL reads the $from-bit DLL's card: $out"
  fi
}

across 32
across 64
echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ]
