#!/usr/bin/env bash
# The installer, a 32-bit program, under the 32-bit emulation of scripts/wine32.sh:
#   wine32-installer.sh <setup.exe> <i686 qvx-start-window.exe> <expected-files.txt> <work folder>
# Silent install for the current user into a folder with a space and Chinese characters; the
# Start-menu shortcut's target starts and shows the window; `qvx-card status` works from the
# install folder; the silent uninstall removes every installed file, the shortcuts and the
# "Apps & features" entry, and leaves the card image. Exit 77 (skipped) without the emulation.
# One line per check, then "N passed, N failed".
set -uo pipefail
setup=$1 starter=$2 expected=$3 work=$4
ROOT=$(cd "$(dirname "$0")/../.." && pwd)
if [ ! -f "$ROOT/scripts/wine32.sh" ]; then
  echo "no scripts/wine32.sh: no 32-bit emulation to run the installer in; skipped"
  exit 77
fi
# shellcheck source=/dev/null
. "$ROOT/scripts/wine32.sh"
# An emulation already running (the i686 test run's) is used and left running; else one of our own.
if ! wine32 cmd /c exit </dev/null >/dev/null 2>&1; then
  wine32_start || { echo "FAIL the 32-bit emulation did not start"; exit 1; }
  trap wine32_stop EXIT
fi

passed=0 failed=0
check() {
  local what=$1; shift
  if "$@"; then passed=$((passed + 1)); echo "ok   $what"; else failed=$((failed + 1)); echo "FAIL $what"; fi
}
w32() { wine32 "$@" </dev/null 2>/dev/null | tr -d '\r'; }
winpath() { w32 winepath -w "$1"; }
# "yes" when the Windows path (with %VARIABLES%) exists inside the emulation's prefix.
exists() { w32 cmd /c "if exist \"$1\" (echo yes) else (echo no)"; }

dir="$work/安装 目录/Quorvex"
rm -rf "$work"
mkdir -p "$work"
target=$(winpath "$dir")
menu='%APPDATA%\Microsoft\Windows\Start Menu\Programs\Quorvex'
card='%LOCALAPPDATA%\Quorvex\VirtualCard.qvc'
key='HKCU\Software\Microsoft\Windows\CurrentVersion\Uninstall\Quorvex'

wine32 "$setup" /S /CurrentUser "/D=$target" </dev/null >/dev/null 2>&1
status=$?
check "the silent install ends with 0 (exit $status)" test $status -eq 0
want=$( (grep -v '^$' "$expected"; echo Uninstall.exe) | sort)
got=$(cd "$dir" 2>/dev/null && find . -type f | sed 's|^\./||' | sort)
check "every file is installed into \"$dir\"" test "$want" = "$got"
check "the Start-menu shortcut is there" test "$(exists "$menu\\Quorvex.lnk")" = yes
check "\"Apps & features\" lists it with its uninstaller" bash -c 'grep -q "UninstallString.*Uninstall.exe" <<<"$1"' _ "$(w32 reg query "$key")"

out=$(wine32 "$(winpath "$starter")" "$menu\\Quorvex.lnk" 60 </dev/null 2>&1 | tr -d '\r')
status=$?
sed 's/^/  /' <<<"$out"
check "the shortcut's target starts and shows the window" test $status -eq 0

# The reading commands never make a card image: reset makes the factory card first.
w32 "$target\\qvx-card.exe" reset >/dev/null
out=$(cd "$dir" && w32 "$target\\qvx-card.exe" status)
sed 's/^/  /' <<<"$out"
check "qvx-card status works from the install folder" grep -q 'user PIN: 6 of 6 tries left' <<<"$out"
check "the card image is in %LOCALAPPDATA%\\Quorvex" test "$(exists "$card")" = yes

# The uninstaller copies itself away and runs from there: wait until it has finished.
wine32 "$target\\Uninstall.exe" /S /CurrentUser </dev/null >/dev/null 2>&1
for _ in $(seq 120); do [ -e "$dir" ] || break; sleep 1; done
check "the silent uninstall removes every installed file and the folder" test ! -e "$dir"
check "the Start-menu folder is gone" test "$(exists "$menu")" = no
check "the \"Apps & features\" entry is gone" bash -c '! grep -q UninstallString <<<"$1"' _ "$(w32 reg query "$key")"
check "the card image stays" test "$(exists "$card")" = yes

echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ]
