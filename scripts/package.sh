#!/usr/bin/env bash
# Builds the Windows release and packs it with CPack:
#   bash scripts/package.sh          the product (i686, Release): dist/Quorvex-<version>-win32.zip
#                                    and dist/Quorvex-<version>-win32-setup.exe
#   bash scripts/package.sh win64    the x86_64 build packed the same way (for the Wine tests;
#                                    not a release)
# The version is the one of project(... VERSION ...) in CMakeLists.txt.
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/.." && pwd)
cd "$ROOT"
kind=${1:-win32}
case "$kind" in
  win32|win64) ;;
  *) echo "usage: $0 [win32|win64]" >&2; exit 2 ;;
esac
bash scripts/setup.sh
bash scripts/build.sh "$kind"
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "build/$kind/CMakeCache.txt")
rm -f "dist/Quorvex-$version-$kind.zip" "dist/Quorvex-$version-$kind-setup.exe"
bash packaging/pack.sh "$ROOT/build/$kind" "$ROOT/dist"
ls -l "dist/Quorvex-$version-$kind.zip" "dist/Quorvex-$version-$kind-setup.exe"
