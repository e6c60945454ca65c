#!/usr/bin/env bash
# Packs a configured Windows build with CPack: pack.sh <build dir> <output dir> [generators]
# Leaves <output dir>/Quorvex-<version>-<arch>.zip and ...-setup.exe (CPack's work files stay in
# <build dir>/_CPack_Packages). The PE timestamps that strip writes are taken from
# SOURCE_DATE_EPOCH (the last commit's time by default), so the zip and the installer hold the
# same bytes and a rebuild of the same commit gives the same files.
set -euo pipefail
build=$1 out=$2 generators=${3:-ZIP;NSIS}
here=$(cd "$(dirname "$0")" && pwd)
if [ -z "${SOURCE_DATE_EPOCH:-}" ]; then
  SOURCE_DATE_EPOCH=$(git -C "$here" log -1 --format=%ct 2>/dev/null || date +%s)
fi
export SOURCE_DATE_EPOCH
mkdir -p "$out"
cpack --config "$build/CPackConfig.cmake" -G "$generators" -B "$build/cpack" >"$build/cpack.log" 2>&1 ||
  { cat "$build/cpack.log" >&2; exit 1; }
find "$build/cpack" -maxdepth 1 -type f \( -name '*.zip' -o -name '*.exe' \) -exec mv -f {} "$out/" \;
