#!/usr/bin/env bash
# Static checks of the Windows files, read with the MinGW binutils (the i686 product can't run here).
#
#   check-pe.sh imports   <objdump> <exe> <entry-points.txt> <expected-imports.txt> <system-dlls.txt>
#   check-pe.sh exports   <objdump> <dll> <entry-points.txt>
#   check-pe.sh system-imports <objdump> <exe> <system-dlls.txt>   (Windows' own DLLs only)
#   check-pe.sh resources <objdump> <windres> <exe> <arch: x86|amd64> <version: a.b.c.d>
#   check-pe.sh shipped   <objdump> <format: pei-i386|pei-x86-64> <system-dlls.txt> <folder>
#
# One line per check ("ok ..." or "FAIL ..."), then "N passed, N failed"; exit 1 on a failure.
set -uo pipefail
LC_ALL=C
export LC_ALL

passed=0
failed=0
check() {  # check <description> <command...>
  local what=$1; shift
  if "$@"; then
    passed=$((passed + 1)); echo "ok   $what"
  else
    failed=$((failed + 1)); echo "FAIL $what"
  fi
}
finish() {
  echo "$passed passed, $failed failed"
  [ "$failed" -eq 0 ]
  exit
}
table() { grep -v '^[[:space:]]*\(#\|$\)' "$1"; }  # the rows of a table file
contains_line() { grep -qxF -- "$1" <<<"$2"; }

# "dll<TAB>name" for every imported name (by name; ordinals show as their number).
imports_of() {
  "$OBJDUMP" -p "$1" | awk -F'\t' '
    /^\tDLL Name: / { sub(/^\tDLL Name: /, ""); dll = $0; next }
    /^$/ { if (dll != "" && seen) dll = ""; seen = 0; next }
    dll != "" && /^\t[0-9a-f]+\t/ { n = split($3, w, " "); print dll "\t" w[n]; seen = 1 }'
}

# The names of the export name table.
exports_of() {
  "$OBJDUMP" -p "$1" | awk '
    /^\[Ordinal\/Name Pointer\] Table/ { on = 1; next }
    on && /^$/ { exit }
    on { sub(/^[ \t]*\[ *[0-9]+\] */, ""); print }'
}

cmd_imports() {
  local exe=$1 entries=$2 expected=$3 system=$4
  check "$exe exists (built)" test -f "$exe"
  local all; all=$(imports_of "$exe")
  check "$exe has an import table" test -n "$all"
  local dlls; dlls=$(cut -f1 <<<"$all" | sort -u)
  check "imports SSCardDriver.dll" contains_line SSCardDriver.dll "$dlls"
  local driver; driver=$(awk -F'\t' '$1 == "SSCardDriver.dll" { print $2 }' <<<"$all")
  local name
  for name in $driver; do
    check "SSCardDriver.dll import $name is one of the 13 plain names" contains_line "$name" "$(table "$entries")"
  done
  for name in $(table "$expected"); do
    check "imports $name from SSCardDriver.dll" contains_line "$name" "$driver"
  done
  local dll lower ok pattern
  while read -r dll; do
    [ "$dll" = SSCardDriver.dll ] && continue
    lower=$(tr 'A-Z' 'a-z' <<<"$dll")
    ok=false
    for pattern in $(table "$system"); do
      # shellcheck disable=SC2254
      case "$lower" in $pattern) ok=true ;; esac
    done
    check "other import $dll is a Windows system DLL" $ok
  done <<<"$dlls"
}

# A program that loads the driver by path (qvx-check) imports nothing but Windows' own DLLs.
cmd_system_imports() {
  local exe=$1 system=$2
  check "$exe exists (built)" test -f "$exe"
  local all; all=$(imports_of "$exe")
  check "$exe has an import table" test -n "$all"
  local dlls; dlls=$(cut -f1 <<<"$all" | sort -u)
  check "does not import SSCardDriver.dll (it is loaded by path)" bash -c '! grep -qix SSCardDriver.dll <<<"$1"' _ "$dlls"
  local dll lower ok pattern
  while read -r dll; do
    lower=$(tr 'A-Z' 'a-z' <<<"$dll")
    ok=false
    for pattern in $(table "$system"); do
      # shellcheck disable=SC2254
      case "$lower" in $pattern) ok=true ;; esac
    done
    check "import $dll is a Windows system DLL" $ok
  done <<<"$dlls"
}

cmd_exports() {
  local dll=$1 entries=$2
  check "$dll exists (built)" test -f "$dll"
  local exported; exported=$(exports_of "$dll")
  check "$dll names itself SSCardDriver.dll" \
    contains_line SSCardDriver.dll "$("$OBJDUMP" -p "$dll" | sed -n 's/^Name[[:space:]]*[0-9a-f]* //p')"
  local name
  for name in $(table "$entries"); do
    check "exports $name undecorated" contains_line "$name" "$exported"
  done
  check "no decorated (@N or _-prefixed stdcall) export" bash -c '! grep -qE "@[0-9]+$|^_[A-Za-z]+@" <<<"$1"' _ "$exported"
}

# Resource tree: one "type name language addr size" row per leaf (numbers in decimal, ids only).
resource_rows() {
  "$OBJDUMP" -p "$1" | sed -n '/^The .rsrc Resource Directory section/,/^$/p' | {
    local type="" name="" lang="" line spaces id
    while IFS= read -r line; do
      if [[ $line =~ ^[0-9a-f]+( +)Entry:\ ID:\ 0x([0-9a-f]+), ]]; then
        spaces=${#BASH_REMATCH[1]}; id=$((16#${BASH_REMATCH[2]}))
        case $spaces in
          3) type=$id ;;
          5) name=$id ;;
          7) lang=$id ;;
        esac
      elif [[ $line =~ Leaf:\ Addr:\ 0x([0-9a-f]+),\ Size:\ 0x([0-9a-f]+) ]]; then
        echo "$type $name $lang $((16#${BASH_REMATCH[1]})) $((16#${BASH_REMATCH[2]}))"
      fi
    done
  }
}

# resource_bytes <exe> <rows> <type> <name>: the raw data of that resource on stdout.
resource_bytes() {
  local exe=$1 rows=$2 type=$3 name=$4
  local row; row=$(awk -v t="$type" -v n="$name" '$1 == t && $2 == n { print; exit }' <<<"$rows")
  [ -n "$row" ] || return 1
  local addr size; read -r _ _ _ addr size <<<"$row"
  local base; base=$("$OBJDUMP" -p "$exe" | awk '$1 == "ImageBase" { print $2 }')
  local vma off; read -r vma off < <("$OBJDUMP" -h "$exe" | awk '$2 == ".rsrc" { print $4, $6 }')
  local start=$((addr + 16#$base - 16#$vma + 16#$off))
  tail -c +$((start + 1)) "$exe" | head -c "$size"
}

# The expected list contents of a template: rows "list id<TAB>text" (UTF-8) become
# WORD id, WORD 0x0403, DWORD length with NUL, GBK text, NUL; then WORD 0.
le16() { printf "\\x$(printf %02x $(($1 & 255)))\\x$(printf %02x $(($1 >> 8 & 255)))"; }
le32() { le16 $(($1 & 65535)); le16 $(($1 >> 16 & 65535)); }
list_contents() {
  local id text gbk
  while IFS=$'\t' read -r id text; do
    gbk=$(printf '%s' "$text" | iconv -f UTF-8 -t GBK | od -An -v -tx1 | tr -d ' \n')
    le16 "$id"; le16 0x0403; le32 $((${#gbk} / 2 + 1))
    printf '%s' "$gbk" | sed 's/../\\x&/g' | xargs -0 printf; printf '\0'
  done
  le16 0
}
LISTS_102=$'1003\t11-社保加密证书\n1003\t12-社保签名证书\n1003\t21-地方加密证书\n1003\t22-地方签名证书
1017\t12-社保签名证书\n1017\t22-地方签名证书\n1018\t11-社保加密证书\n1018\t21-地方加密证书'
LISTS_130=$'1019\t单独获取签名公钥\n1019\t产生并获取公钥\n1022\t管理员\n1022\t用户
1031\t1-人社证书应用\n1031\t2-地方证书应用'

same_bytes() {  # same_bytes <file a> <file b>
  cmp -s "$1" "$2"
}

cmd_resources() {
  local exe=$1 arch=$2 version=$3
  local numbers; numbers=$(sed 's/\./, /g' <<<"$version")
  check "$exe exists (built)" test -f "$exe"
  local tmp; tmp=$(mktemp -d)
  trap 'rm -rf "$tmp"' RETURN
  local rows; rows=$(resource_rows "$exe")
  check "$exe has resources" test -n "$rows"
  has() { awk -v t="$1" -v n="$2" -v l="$3" '$1 == t && $2 == n && $3 == l { f = 1 } END { exit !f }' <<<"$rows"; }

  local t n
  for t in "5 100" "5 102" "6 7" "14 128" "240 102" "16 1"; do
    set -- $t
    check "resource type $1 name $2 in language 2052" has "$1" "$2" 2052
  done
  check "manifest (type 24 name 1) in language 1033" has 24 1 1033
  check "every resource but the manifest is in language 2052" \
    bash -c '! awk '\''!($1 == 24) && $3 != 2052 { bad = 1 } END { exit !bad }'\'' <<<"$1"' _ "$rows"
  check "13 icon images (type 3)" test "$(awk '$1 == 3' <<<"$rows" | wc -l)" -eq 13

  # Group icon 128: 13 entries of width and bit count, in this order (width 0 is 256).
  resource_bytes "$exe" "$rows" 14 128 >"$tmp/group" || true
  local entries; entries=$(od -An -v -tu1 -j6 -w14 "$tmp/group" | awk '{ print $1 "x" $7 + 256 * $8 }' | tr '\n' ' ')
  check "group icon 128: 16/24/32/48 at 4 and 8 bpp, 16/24/32/48/256 at 32 bpp (got: $entries)" \
    test "$entries" = "16x4 24x4 32x4 48x4 16x8 24x8 32x8 48x8 16x32 24x32 32x32 48x32 0x32 "

  # List contents 102 (and 130 once its template is in), GBK bytes.
  resource_bytes "$exe" "$rows" 240 102 >"$tmp/lists102" || true
  list_contents <<<"$LISTS_102" >"$tmp/expected102"
  check "list contents 102 are the GBK rows of lists 1003, 1017, 1018" same_bytes "$tmp/lists102" "$tmp/expected102"
  if has 5 130 2052; then
    resource_bytes "$exe" "$rows" 240 130 >"$tmp/lists130" || true
    list_contents <<<"$LISTS_130" >"$tmp/expected130"
    check "list contents 130 are the GBK rows of lists 1019, 1022, 1031" same_bytes "$tmp/lists130" "$tmp/expected130"
  fi

  # String 101 is in block 7, the 6th string (101 = 6*16 + 5): UTF-16 text with a count before it.
  resource_bytes "$exe" "$rows" 6 7 >"$tmp/strings" || true
  local want; want=$(printf '关于 Quorvex(&A)...' | iconv -f UTF-8 -t UTF-16LE | od -An -v -tx1 | tr -d ' \n')
  local got; got=$(od -An -v -tx1 "$tmp/strings" | tr -d ' \n')
  # Strings 96..100 are absent (count 0000), then string 101: its count and its text.
  check "string 101 is \"关于 Quorvex(&A)...\"" \
    test "${got:0:20}$(printf %02x%02x $(( ${#want} / 4 )) 0)${want}" = "${got:0:$((20 + 4 + ${#want}))}"
  check "string table block 7 has only 96..100 empty before 101" test "${got:0:20}" = "00000000000000000000"

  # Manifest.
  resource_bytes "$exe" "$rows" 24 1 >"$tmp/manifest" || true
  local pat
  for pat in 'name="Microsoft.Windows.Common-Controls"' 'version="6.0.0.0"' 'type="win32"' \
             "processorArchitecture=\"$arch\"" 'publicKeyToken="6595b64144ccf1df"' 'language="\*"' \
             'level="asInvoker"' 'uiAccess="false"' '>true</dpiAware>'; do
    check "manifest has $pat" grep -q -- "$pat" "$tmp/manifest"
  done

  # What the window tests can't see at run time: a drop-down list's template height (closed
  # part and opened list, 53) and its WS_VSCROLL (0x00200000), which the opened list drops
  # while its items fit.
  "$WINDRES" -i "$exe" -O rc -c 65001 2>/dev/null | sed -n '/^102 DIALOGEX/,/^END/p' >"$tmp/d102.rc"
  local id
  for id in 1003 1017 1018; do
    check "template 102 list $id: height 53, CBS_DROPDOWNLIST with WS_VSCROLL and WS_TABSTOP" \
      grep -qE "^  COMBOBOX $id, [0-9]+, [0-9]+, 76, 53, 0x50210003\$" "$tmp/d102.rc"
  done

  # Version resource, decompiled.
  "$WINDRES" -i "$exe" -O rc -c 65001 2>/dev/null | sed -n '/^1 VERSIONINFO/,/^END/p' >"$tmp/version.rc"
  local line
  while IFS= read -r line; do
    check "version resource has: $line" grep -qxF -- "$line" "$tmp/version.rc"
  done <<EOF
 FILEVERSION $numbers
 PRODUCTVERSION $numbers
 FILEFLAGSMASK 0x3f
 FILEOS 0x40004
 FILETYPE 0x1
    BLOCK "080404b0"
      VALUE "FileDescription", "Quorvex"
      VALUE "FileVersion", "$version"
      VALUE "InternalName", "Quorvex.exe"
      VALUE "OriginalFilename", "Quorvex.exe"
      VALUE "ProductVersion", "$version"
    VALUE "Translation", 0x804, 1200
EOF
  check "version resource sets no file flags and no subtype" \
    bash -c '! grep -qE "^ (FILEFLAGS |FILESUBTYPE )" "$1"' _ "$tmp/version.rc"
  check "version resource has exactly one string block" test "$(grep -c 'BLOCK "[0-9a-f]\{8\}"' "$tmp/version.rc")" -eq 1
}

# Every .exe and .dll of a release folder: of the format asked for, stripped (no debug sections,
# no symbol table), and importing only Windows' own DLLs and files shipped beside it.
cmd_shipped() {
  local format=$1 system=$2 dir=$3
  local files; files=$(cd "$dir" && find . -type f \( -iname '*.exe' -o -iname '*.dll' \) | sed 's|^\./||' | sort)
  check "$dir has programs and libraries" test -n "$files"
  local shipped; shipped=$(cd "$dir" && find . -type f | sed 's|^.*/||' | tr 'A-Z' 'a-z')
  local f got sections dll lower ok pattern
  while IFS= read -r f; do
    [ -n "$f" ] || continue
    got=$("$OBJDUMP" -f "$dir/$f" 2>/dev/null | sed -n 's/.*file format //p')
    check "$f is $format (got: ${got:-not a PE file})" test "$got" = "$format"
    sections=$("$OBJDUMP" -h "$dir/$f" 2>/dev/null | awk '$1 ~ /^[0-9]+$/ { print $2 }' | grep -E '^\.(z?debug|stab)' | tr '\n' ' ')
    check "$f has no debug sections (got: ${sections:-none})" test -z "$sections"
    check "$f has no symbol table" bash -c '"$1" -t "$2" 2>/dev/null | grep -qx "no symbols"' _ "$OBJDUMP" "$dir/$f"
    while IFS= read -r dll; do
      [ -n "$dll" ] || continue
      lower=$(tr 'A-Z' 'a-z' <<<"$dll")
      ok=false
      contains_line "$lower" "$shipped" && ok=true
      for pattern in $(table "$system"); do
        # shellcheck disable=SC2254
        case "$lower" in $pattern) ok=true ;; esac
      done
      check "$f imports $dll: a Windows system DLL or a shipped file" $ok
    done < <("$OBJDUMP" -p "$dir/$f" | sed -n 's/^\tDLL Name: //p' | sort -u)
  done <<<"$files"
}

mode=${1:-}; shift || true
case "$mode" in
  imports)   OBJDUMP=$1; shift; cmd_imports "$@" ;;
  exports)   OBJDUMP=$1; shift; cmd_exports "$@" ;;
  system-imports) OBJDUMP=$1; shift; cmd_system_imports "$@" ;;
  resources) OBJDUMP=$1; WINDRES=$2; shift 2; cmd_resources "$@" ;;
  shipped)   OBJDUMP=$1; shift; cmd_shipped "$@" ;;
  *) echo "usage: $0 imports|exports|system-imports|resources|shipped ..." >&2; exit 2 ;;
esac
finish
