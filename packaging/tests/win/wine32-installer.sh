#!/usr/bin/env bash
# The installer, a 32-bit program, under the 32-bit emulation of scripts/wine32.sh:
#   wine32-installer.sh <setup.exe> <i686 qvx-start-window.exe> <expected-files.txt> <work folder>
# Silent install for the current user into a folder with a space and Chinese characters; the
# Start-menu shortcut's target starts and shows the window; `qvx-card status` works from the
# install folder; the silent uninstall removes every installed file, the shortcuts and the
# "Apps & features" entry, and leaves the card image. Then a silent install without the virtual
# card (/NoVirtualCard) and its uninstall, which keeps a vendor's SSCardDriver.dll put there.
# Exit 77 (skipped) without the emulation.
# One line per check, then "N passed, N failed".
set -uo pipefail
# Absolute: the emulation sees the repository at the same paths, and nothing relative.
setup=$(realpath -m "$1") starter=$(realpath -m "$2") expected=$3 work=$(realpath -m "$4")
ROOT=$(cd "$(dirname "$0")/../../.." && pwd)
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
# The host path of a folder of the emulation's prefix named by a variable (APPDATA, LOCALAPPDATA):
# the prefix lies under the repository, which the emulation sees at the same path.
hostpath() { w32 winepath -u "$(w32 cmd /c echo "%$1%")"; }

dir="$work/安装 目录/Quorvex"
rm -rf "$work"
mkdir -p "$work"
mkdir -p "$dir"
target=$(winpath "$dir")
rmdir "$dir"
appdata=$(hostpath APPDATA) localappdata=$(hostpath LOCALAPPDATA)
check "the prefix's folders are found (APPDATA: $appdata)" test -d "$appdata" -a -d "$localappdata"
menu="$appdata/Microsoft/Windows/Start Menu/Programs/Quorvex"
card="$localappdata/Quorvex/VirtualCard.qvc"
key='HKCU\Software\Microsoft\Windows\CurrentVersion\Uninstall\Quorvex'
rm -f "$card"

# /D= must stand unquoted at the end of the command line, spaces and all, as a tester types it;
# Wine would quote it as an argument of its own, so cmd passes the line on as it is.
wine32 cmd /c "$(winpath "$setup") /S /CurrentUser /D=$target" </dev/null >/dev/null 2>&1
status=$?
check "the silent install ends with 0 (exit $status)" test $status -eq 0
want=$( (grep -v -e '^$' -e '^spy/' "$expected"; echo Uninstall.exe) | sort)
got=$(cd "$dir" 2>/dev/null && find . -type f | sed 's|^\./||' | sort)
check "every file is installed into \"$dir\"" test "$want" = "$got"
check "the Start-menu shortcut is there" test -f "$menu/Quorvex.lnk"
# reg prints the values in the console's code page (GBK here): match them as bytes.
check "\"Apps & features\" lists it with its uninstaller" \
  bash -c 'LC_ALL=C grep -a -q "UninstallString.*Uninstall\.exe\" /CurrentUser" <<<"$1"' _ "$(w32 reg query "$key")"

out=$(wine32 "$(winpath "$starter")" "$(winpath "$menu/Quorvex.lnk")" 60 </dev/null 2>&1 | tr -d '\r')
status=$?
sed 's/^/  /' <<<"$out"
check "the shortcut's target starts and shows the window" test $status -eq 0

# The reading commands never make a card image: reset makes the factory card first.
(cd "$dir" && w32 "$target\\qvx-card.exe" reset >/dev/null)
out=$(cd "$dir" && w32 "$target\\qvx-card.exe" status)
sed 's/^/  /' <<<"$out"
check "qvx-card status works from the install folder" grep -q 'user PIN: 6 of 6 tries left' <<<"$out"
check "the card image is in %LOCALAPPDATA%\\Quorvex" test -s "$card"

# The uninstaller copies itself away and runs from there: wait until it has finished (the
# folder goes last).
check "the folder is there before the uninstall" test -d "$dir"
wine32 "$target\\Uninstall.exe" /S /CurrentUser </dev/null >/dev/null 2>&1
for _ in $(seq 180); do [ -e "$dir" ] || break; sleep 1; done
check "the silent uninstall removes every installed file and the folder" test ! -e "$dir"
check "the Start-menu folder is gone" test ! -e "$menu"
check "the \"Apps & features\" entry is gone" bash -c '! LC_ALL=C grep -a -q UninstallString <<<"$1"' _ "$(w32 reg query "$key")"
check "the card image stays" test -s "$card"

# Without the virtual card (/NoVirtualCard), for a vendor's library: everything else is
# installed; the vendor's SSCardDriver.dll copied in afterwards is not the uninstaller's to
# remove, so it stays, and with it the folder.
wine32 cmd /c "$(winpath "$setup") /S /CurrentUser /NoVirtualCard /D=$target" </dev/null >/dev/null 2>&1
status=$?
check "the silent install without the virtual card ends with 0 (exit $status)" test $status -eq 0
want=$( (grep -v -e '^$' -e '^spy/' "$expected" | grep -v '^SSCardDriver\.dll$'; echo Uninstall.exe) | sort)
got=$(cd "$dir" 2>/dev/null && find . -type f | sed 's|^\./||' | sort)
check "every file but the virtual card's SSCardDriver.dll is installed" test "$want" = "$got"
vendor="vendor's card library"
printf '%s\n' "$vendor" >"$dir/SSCardDriver.dll"
wine32 "$target\\Uninstall.exe" /S /CurrentUser </dev/null >/dev/null 2>&1
for _ in $(seq 180); do [ -e "$dir/Quorvex.exe" ] || [ -e "$dir/Uninstall.exe" ] || break; sleep 1; done
sleep 2
got=$(cd "$dir" 2>/dev/null && find . -type f | sed 's|^\./||' | sort)
check "the uninstall removes what it installed and keeps the vendor's SSCardDriver.dll (left: ${got//$'\n'/ })" \
  test "$got" = "SSCardDriver.dll"
check "the vendor's SSCardDriver.dll is unchanged" test "$(cat "$dir/SSCardDriver.dll" 2>/dev/null)" = "$vendor"
check "the \"Apps & features\" entry is gone again" bash -c '! LC_ALL=C grep -a -q UninstallString <<<"$1"' _ "$(w32 reg query "$key")"
rm -rf "$dir"

echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ]
