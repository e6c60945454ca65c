#!/usr/bin/env bash
# The contents of a release, read with 7-Zip (it opens zips and NSIS installers alike):
#
#   check-release.sh <check-pe.sh> <objdump> <format: pei-i386|pei-x86-64> <expected-files.txt>
#                    <system-dlls.txt> <zip> <setup.exe>
#
# Both hold exactly the expected files (the zip under one folder named like itself), the same
# bytes in both; every program and library is of the format asked for, stripped, and imports only
# Windows' DLLs and shipped files; the installer is a 32-bit program with an uninstaller; the
# texts are encoded for Notepad. One line per check, then "N passed, N failed".
set -uo pipefail
check_pe=$1 objdump=$2 format=$3 expected=$4 system=$5 zip=$6 setup=$7
export LC_ALL=C.UTF-8

passed=0 failed=0
check() {
  local what=$1; shift
  if "$@"; then passed=$((passed + 1)); echo "ok   $what"; else failed=$((failed + 1)); echo "FAIL $what"; fi
}
same() { [ "$1" = "$2" ] || { echo "     expected: $(tr '\n' ' ' <<<"$1")"; echo "     got:      $(tr '\n' ' ' <<<"$2")"; false; }; }

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

# The files of an archive, one path a line: the "Path = " rows of 7-Zip's technical listing,
# less those of folders ("Folder = +", or attributes starting with D).
files_of() {
  7z l -slt -ba "$1" 2>/dev/null | awk '
    function flush() { if (path != "" && !folder) print path; path = ""; folder = 0 }
    /^Path = / { flush(); path = substr($0, 8) }
    /^Folder = \+/ { folder = 1 }
    /^Attributes = *D/ { folder = 1 }
    END { flush() }'
}

want=$(grep -v '^$' "$expected" | sort)
top=$(basename "$zip" .zip)

check "$zip exists" test -f "$zip"
check "$setup exists" test -f "$setup"

zip_files=$(files_of "$zip" | sort)
check "the zip holds the expected files under $top/" same "$(sed "s|^|$top/|" <<<"$want")" "$(grep -v "^$top\$" <<<"$zip_files")"

setup_files=$(files_of "$setup" | sort)
check "the installer has an uninstaller" grep -qx 'Uninstall.exe' <<<"$setup_files"
check "the installer holds the expected files" same "$want" "$(grep -v -e '^\$PLUGINSDIR/' -e '^Uninstall.exe$' <<<"$setup_files")"

got=$("$objdump" -f "$setup" 2>/dev/null | sed -n 's/.*file format //p')
check "the installer is a 32-bit Windows program (got: ${got:-not a PE file})" test "$got" = pei-i386

mkdir -p "$tmp/zip" "$tmp/setup"
7z x -y -o"$tmp/zip" "$zip" >/dev/null 2>&1
7z x -y -o"$tmp/setup" "$setup" -x'!$PLUGINSDIR' -x'!Uninstall.exe' >/dev/null 2>&1
check "the zip and the installer hold the same bytes" diff -r "$tmp/zip/$top" "$tmp/setup"

"$check_pe" shipped "$objdump" "$format" "$system" "$tmp/zip/$top" >"$tmp/pe.txt"
pe_status=$?
sed 's/^/  /' "$tmp/pe.txt"
check "programs and libraries ($(tail -n1 "$tmp/pe.txt"))" test $pe_status -eq 0

d="$tmp/zip/$top"
check "README.txt starts with a UTF-8 BOM" test "$(head -c3 "$d/README.txt" | od -An -tx1 | tr -d ' ')" = efbbbf
check "README.txt is UTF-8 with CR LF line ends" bash -c 'iconv -f UTF-8 -t UTF-8 "$1" >/dev/null && ! grep -q $'"'"'[^\r]$'"'"' "$1"' _ "$d/README.txt"
check "README.txt is in Chinese" grep -q '虚拟卡' "$d/README.txt"
check "Quorvex.ini.example is GBK with CR LF line ends" \
  bash -c 'iconv -f GBK -t UTF-8 "$1" | grep -q "虚拟\|示例" && ! grep -q $'"'"'[^\r]$'"'"' "$1"' _ "$d/Quorvex.ini.example"

echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ]
