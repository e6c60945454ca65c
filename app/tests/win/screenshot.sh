#!/usr/bin/env bash
# Screenshots of the test window, the About box and the personalization window: screenshot.sh <wine> <quorvex_window_tests.exe> <out dir>
# Holds each window open with --show and takes the X screen with ImageMagick's import.
# Exit 77 (skipped) when import is missing; a blank picture is a failure.
set -uo pipefail
wine=$1 exe=$2 out=$3
if ! command -v import >/dev/null 2>&1; then
  echo "import (ImageMagick) is not installed: no screenshots"
  exit 77
fi
mkdir -p "$out"
status=0
for which in testwindow about cardinit; do
  ready="$out/$which.ready"
  rm -f "$ready" "$out/$which.png"
  "$wine" "$exe" --show "$which" 3000 "Z:${ready//\//\\}" </dev/null >"$out/$which.log" 2>&1 &
  pid=$!
  # Under emulation a program takes seconds to start: wait up to 60 s for its window.
  for _ in $(seq 600); do [ -e "$ready" ] && break; kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
  if [ -e "$ready" ] && import -window root "$out/$which.png" 2>>"$out/$which.log"; then
    spread=$(convert "$out/$which.png" -format '%[fx:standard_deviation]' info: 2>/dev/null || echo 0)
    if awk -v s="$spread" 'BEGIN { exit !(s > 0.02) }'; then
      echo "ok   $which: $out/$which.png"
    else
      echo "FAIL $which: the screenshot is blank (deviation $spread)"; status=1
    fi
  else
    echo "FAIL $which: the window was not shown or import failed"; cat "$out/$which.log"; status=1
  fi
  wait "$pid" || { echo "FAIL $which: the program ended with $?"; status=1; }
  rm -f "$ready"
done
exit $status
