#!/usr/bin/env bash
# The i686 product executed: the win32 build's tests labelled wine32 (cmake/WineTests.cmake)
# under 32-bit Wine in the emulator of scripts/wine32.sh, with the x86_64 build's DLL and
# qvx-card beside it for the card-image test (host Wine). Expects both builds made; afterwards
# nothing of the emulation is registered or mounted (checked).
set -uo pipefail
ROOT=$(cd "$(dirname "$0")/.." && pwd)
cd "$ROOT"
. scripts/wine-env.sh
. scripts/wine32.sh
# The host's Wine for the x86_64 side: its prefix, and a persistent server so CTest's pipes are
# not inherited. What this run starts of it (not what ran before) is ended at the end.
wine_prepare || exit 1
trap 'wine_cleanup || true' EXIT
status=0
binfmt_before=0
if mountpoint -q /proc/sys/fs/binfmt_misc; then binfmt_before=1; fi
wine32_start || exit 1
bash scripts/build.sh win32 -DQUORVEX_WIN64_BUILD="$ROOT/build/win64" || status=1
if [ $status -eq 0 ]; then
  DISPLAY=$(wine32_display) ctest --test-dir build/win32 -L wine32 --output-on-failure </dev/null || status=1
fi
wine32_stop || status=1
# Nothing of the emulation is left: no handler of ours, nothing mounted in the chroot, and
# binfmt_misc unmounted again when this run mounted it.
if ls /proc/sys/fs/binfmt_misc 2>/dev/null | grep -q "^$WINE32_HANDLER\$"; then
  echo "test-i686: the i386 handler is still registered" >&2; status=1
fi
if awk '{ print $2 }' /proc/mounts | grep -q "^$WINE32_CHROOT"; then
  echo "test-i686: still mounted in $WINE32_CHROOT" >&2; status=1
fi
if [ $binfmt_before -eq 0 ] && mountpoint -q /proc/sys/fs/binfmt_misc &&
   ! ls /proc/sys/fs/binfmt_misc | grep -q '^quorvex-i386-'; then
  echo "test-i686: binfmt_misc is still mounted" >&2; status=1
fi
[ $status -ne 0 ] || echo "test-i686: emulation undone (no i386 handler, nothing mounted)"
exit $status
