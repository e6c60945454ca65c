#!/usr/bin/env bash
# Configures and builds one of the three builds: native, win64 (runs under Wine) or win32 (the product).
# Usage: scripts/build.sh native|win64|win32|asan [extra cmake args...]
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/.." && pwd)
kind=$1; shift
# The Windows files are built as they ship: optimised, without debug information (it would
# triple the DLL's size and its load time). The native builds keep it for the debugger.
type=RelWithDebInfo
case "$kind" in
  native) args=() ;;
  asan)   args=(-DQUORVEX_SANITIZE=ON) ;;
  win64)  args=(-DCMAKE_TOOLCHAIN_FILE="$ROOT/cmake/toolchain-mingw-x86_64.cmake"); type=Release ;;
  win32)  args=(-DCMAKE_TOOLCHAIN_FILE="$ROOT/cmake/toolchain-mingw-i686.cmake"); type=Release ;;
  *) echo "usage: $0 native|asan|win64|win32" >&2; exit 2 ;;
esac
cmake -S "$ROOT" -B "$ROOT/build/$kind" -DCMAKE_BUILD_TYPE=$type "${args[@]}" "$@" >/dev/null
cmake --build "$ROOT/build/$kind" -j"$(nproc)"
