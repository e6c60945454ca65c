# Sourced by the run and test scripts: one Wine prefix of the project's own, a display, the locale.
# Usage: . scripts/wine-env.sh; wine_prepare
ROOT=${ROOT:-$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)}
export WINEPREFIX=${QUORVEX_WINEPREFIX:-$ROOT/build/wineprefix}
export WINEARCH=win64
export WINEDEBUG=${WINEDEBUG:--all}
export WINEDLLOVERRIDES="mscoree,mshtml="
export LANG=zh_CN.UTF-8 LC_ALL=zh_CN.UTF-8
WINE=/usr/lib/wine/wine64
[ -x "$WINE" ] || WINE=$(command -v wine64 || command -v wine)
export WINE

# Keeps $DISPLAY when an X server answers there. Otherwise starts Xvfb on a display number it
# picks itself (-displayfd), so a stale socket or lock of an earlier server, or a display that is
# set but gone, never leaves the Wine programs without a screen. Sets QUORVEX_STARTED_XVFB=1 then.
wine_display() {
  if [ -n "${DISPLAY:-}" ] && timeout 10 xdpyinfo >/dev/null 2>&1; then
    return 0
  fi
  [ -z "${DISPLAY:-}" ] || echo "wine-env: no X server answers on $DISPLAY; starting Xvfb" >&2
  local dir="$ROOT/build"
  mkdir -p "$dir"
  rm -f "$dir/xvfb.display"
  Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp 3>"$dir/xvfb.display" </dev/null >"$dir/xvfb.log" 2>&1 &
  local pid=$!
  for _ in $(seq 100); do
    [ -s "$dir/xvfb.display" ] && break
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.1
  done
  if ! [ -s "$dir/xvfb.display" ]; then
    echo "wine-env: Xvfb did not start; its output:" >&2
    cat "$dir/xvfb.log" >&2
    return 1
  fi
  export DISPLAY=":$(head -n1 "$dir/xvfb.display")"
  if ! timeout 10 xdpyinfo >/dev/null 2>&1; then
    echo "wine-env: Xvfb started but does not answer on $DISPLAY; its output:" >&2
    cat "$dir/xvfb.log" >&2
    return 1
  fi
  QUORVEX_STARTED_XVFB=1
  QUORVEX_XVFB_PID=$pid
  echo "wine-env: Xvfb on $DISPLAY" >&2
}

# The process id of the wineserver of $WINEPREFIX, if one runs: the wineserver whose working
# folder is the server folder named after the prefix's device and inode (server-<dev>-<inode>,
# in hex, under a temporary folder of Wine's).
wine_server_pid() {
  local id; id=$(stat -c '%d %i' "$WINEPREFIX" 2>/dev/null) || return 1
  local name; name=$(printf 'server-%x-%x' $id)
  local p
  for p in /proc/[0-9]*; do
    [[ "$(readlink "$p/cwd" 2>/dev/null)" == */"$name" ]] || continue
    case "$(readlink "$p/exe" 2>/dev/null)" in */wineserver*) echo "${p#/proc/}"; return 0 ;; esac
  done
  return 1
}

# Creates the prefix once (fonts for GBK captions, a virtual desktop so hiding windows does not stall),
# then starts a persistent wineserver with all streams closed so CTest's pipes are not inherited.
# Records what it started (QUORVEX_XVFB_PID, QUORVEX_WINESERVER_PID) for wine_cleanup; a
# wineserver of this prefix that was already running is used and left alone.
wine_prepare() {
  local before=""
  before=$(wine_server_pid) || before=""
  wine_display || return 1
  if [ ! -f "$WINEPREFIX/.quorvex-ready" ]; then
    mkdir -p "$WINEPREFIX"
    "$WINE" wineboot -i </dev/null >/dev/null 2>&1 || true
    wineserver -w || true
    local k='HKCU\Software\Wine\Fonts\Replacements'
    for f in SimSun 宋体 NSimSun 新宋体; do
      "$WINE" reg add "$k" /v "$f" /d "WenQuanYi Micro Hei" /f </dev/null >/dev/null 2>&1
    done
    local l='HKLM\Software\Microsoft\Windows NT\CurrentVersion\FontLink\SystemLink'
    for f in Tahoma "MS Shell Dlg" "MS Shell Dlg 2" "Microsoft Sans Serif"; do
      "$WINE" reg add "$l" /v "$f" /t REG_MULTI_SZ /d "wqy-microhei.ttc,WenQuanYi Micro Hei" /f </dev/null >/dev/null 2>&1
    done
    "$WINE" reg add 'HKCU\Software\Wine\Explorer' /v Desktop /d Default /f </dev/null >/dev/null 2>&1
    "$WINE" reg add 'HKCU\Software\Wine\Explorer\Desktops' /v Default /d 1024x768 /f </dev/null >/dev/null 2>&1
    wineserver -w || true
    touch "$WINEPREFIX/.quorvex-ready"
  fi
  # Caption buttons are drawn with Marlett (package fonts-wine); this Wine does not load it from
  # its own data folder. Without it they show as the letters "0 1 r".
  local fonts="$WINEPREFIX/drive_c/windows/Fonts"
  if [ -d "$fonts" ] && [ ! -f "$fonts/marlett.ttf" ] && [ -f /usr/share/wine/fonts/marlett.ttf ]; then
    cp /usr/share/wine/fonts/marlett.ttf "$fonts/"
  fi
  [ -f "$fonts/marlett.ttf" ] ||
    echo "wine-env: no Marlett font in the prefix (install fonts-wine): caption buttons will draw as text" >&2
  wineserver -p </dev/null >/dev/null 2>&1 || true
  "$WINE" cmd /c exit </dev/null >/dev/null 2>&1 || true
  if [ -z "$before" ]; then
    QUORVEX_WINESERVER_PID=$(wine_server_pid) || QUORVEX_WINESERVER_PID=""
  fi
}

# Ends the wineserver and the Xvfb that wine_prepare started, by their recorded process ids
# (each only if that process is still the one started); what ran before is kept. The server is
# asked to end with its Wine processes (wineserver -k, for this prefix only): killed alone, it
# leaves services.exe and the others of the prefix sleeping for good. It runs from EXIT traps of
# scripts under "set -e": no step may fail (a server that already ended, an X server that is not
# this shell's child), so the script ends with its own status.
wine_cleanup() {
  local pid=${QUORVEX_WINESERVER_PID:-}
  if [ -n "$pid" ] && [ "$(wine_server_pid)" = "$pid" ]; then
    wineserver -k </dev/null >/dev/null 2>&1 || kill "$pid" 2>/dev/null || true
    for _ in $(seq 100); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
    kill "$pid" 2>/dev/null || true
  fi
  QUORVEX_WINESERVER_PID=""
  pid=${QUORVEX_XVFB_PID:-}
  if [ -n "$pid" ] && [ "$(readlink "/proc/$pid/exe" 2>/dev/null)" = "$(command -v Xvfb)" ]; then
    kill "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
  fi
  QUORVEX_XVFB_PID=""
  return 0
}
