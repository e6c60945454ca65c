# Sourced by the run and test scripts: one Wine prefix of the project's own, a display, the locale.
# Usage: . scripts/wine-env.sh; wine_prepare
ROOT=${ROOT:-$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)}
export WINEPREFIX=${QUORVEX_WINEPREFIX:-$ROOT/build/wineprefix}
export WINEARCH=win64
export WINEDEBUG=${WINEDEBUG:--all}
export WINEDLLOVERRIDES="mscoree,mshtml="
export LANG=zh_CN.UTF-8 LC_ALL=zh_CN.UTF-8
. "$ROOT/scripts/wine-common.sh"
WINE=/usr/lib/wine/wine64
[ -x "$WINE" ] || WINE=$(command -v wine64 || command -v wine)
export WINE

# Keeps $DISPLAY when an X server answers there. Otherwise starts an Xvfb of its own
# (quorvex_xvfb_start) and sets QUORVEX_STARTED_XVFB=1 and QUORVEX_XVFB_PID.
wine_display() {
  if [ -n "${DISPLAY:-}" ] && timeout 10 xdpyinfo >/dev/null 2>&1; then
    return 0
  fi
  [ -z "${DISPLAY:-}" ] || echo "wine-env: no X server answers on $DISPLAY; starting Xvfb" >&2
  quorvex_xvfb_start "$ROOT/build" || { echo "wine-env: no Xvfb" >&2; return 1; }
  export DISPLAY; DISPLAY=$(cat "$ROOT/build/xvfb.display")
  QUORVEX_STARTED_XVFB=1
  QUORVEX_XVFB_PID=$(cat "$ROOT/build/xvfb.pid")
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

# Makes the prefix once (quorvex_prefix_make: the recipe both Wines share) with Marlett, then
# starts a persistent wineserver with all streams closed so CTest's pipes are not inherited.
# Records what it started (QUORVEX_XVFB_PID, QUORVEX_WINESERVER_PID) for wine_cleanup; a
# wineserver of this prefix that was already running is used and left alone.
wine_prepare() {
  local before=""
  before=$(wine_server_pid) || before=""
  wine_display || return 1
  quorvex_prefix_make "$WINEPREFIX" wine__run wine__wait || return 1
  quorvex_prefix_fonts "$WINEPREFIX" /usr/share/wine/fonts/marlett.ttf
  wineserver -p </dev/null >/dev/null 2>&1 || true
  "$WINE" cmd /c exit </dev/null >/dev/null 2>&1 || true
  if [ -z "$before" ]; then
    QUORVEX_WINESERVER_PID=$(wine_server_pid) || QUORVEX_WINESERVER_PID=""
  fi
}
wine__run() { "$WINE" "$@"; }
wine__wait() { wineserver -w; }

# Ends the wineserver and the Xvfb that wine_prepare started, by their recorded process ids
# (each only if that process is still the one started); what ran before is kept. The server is
# asked to end with its Wine processes (wineserver -k, for this prefix only): killed alone, it
# leaves services.exe and the others of the prefix sleeping for good. It runs from EXIT traps of
# scripts under "set -e": no step may fail (a server that already ended, an X server that is not
# this shell's child), so the script ends with its own status.
wine_cleanup() {
  local pid=${QUORVEX_WINESERVER_PID:-}
  if [ -n "$pid" ] && [ "$(wine_server_pid)" != "$pid" ]; then pid=""; fi
  if [ -n "$pid" ]; then
    wineserver -k </dev/null >/dev/null 2>&1 || kill "$pid" 2>/dev/null || true
    for _ in $(seq 100); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
    kill "$pid" 2>/dev/null || true
  fi
  QUORVEX_WINESERVER_PID=""
  local xvfb=${QUORVEX_XVFB_PID:-}
  if [ -n "$xvfb" ] && [ "$(readlink "/proc/$xvfb/exe" 2>/dev/null)" != "$(command -v Xvfb)" ]; then xvfb=""; fi
  if [ -n "$xvfb" ]; then
    kill "$xvfb" 2>/dev/null || true
    wait "$xvfb" 2>/dev/null || true
  fi
  QUORVEX_XVFB_PID=""
  for _ in $(seq 50); do quorvex_nothing_left wine-env "$pid" "$xvfb" 2>/dev/null && break; sleep 0.1; done
  quorvex_nothing_left wine-env "$pid" "$xvfb" || true
  return 0
}
