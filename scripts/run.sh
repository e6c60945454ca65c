#!/usr/bin/env bash
# Builds Quorvex.exe (x86_64) with the virtual card's SSCardDriver.dll and runs it under Wine.
# Without a display that answers it starts a virtual one (Xvfb) and says so.
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/.." && pwd)
cd "$ROOT"
bash scripts/setup.sh
bash scripts/build.sh win64
. scripts/wine-env.sh
wine_prepare
if [ "${QUORVEX_STARTED_XVFB:-}" = 1 ]; then
  echo "run: no display; Quorvex runs on a virtual display $DISPLAY (screenshot: DISPLAY=$DISPLAY import -window root shot.png)"
fi
exec "$WINE" "$ROOT/build/win64/bin/Quorvex.exe"
