#!/usr/bin/env bash
# wine_cleanup runs from the EXIT trap of scripts under "set -euo pipefail" (test.sh): whatever
# it meets (a server that ended on its own, an X server that is not the shell's child), the
# script ends with its own status and what was started is ended.
# A stand-in wineserver (a copy of sleep, in the server folder of a stand-in prefix, with a
# "wineserver -k" that ends it) and a stand-in Xvfb (a copy of sleep) take the real ones' place.
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
tmp=$(mktemp -d)
pids=()
trap 'kill "${pids[@]}" 2>/dev/null; rm -rf "$tmp"' EXIT
mkdir -p "$tmp/bin" "$tmp/srv" "$tmp/prefix"
cp "$(command -v sleep)" "$tmp/srv/wineserver"
cp "$(command -v sleep)" "$tmp/bin/Xvfb"
cat >"$tmp/bin/wineserver" <<'SH'
#!/usr/bin/env bash
[ "${1:-}" = -k ] && kill "$(cat "$STANDIN_SERVER_PID")" && exit 0
exit 1
SH
chmod +x "$tmp/bin/wineserver"
export STANDIN_SERVER_PID="$tmp/server.pid" PATH="$tmp/bin:$PATH" QUORVEX_WINEPREFIX="$tmp/prefix"
server_dir="$tmp/$(printf 'server-%x-%x' $(stat -c '%d %i' "$tmp/prefix"))"
mkdir -p "$server_dir"

failures=0
# Each row: the status the script exits with.
for want in 0 3; do
  (cd "$server_dir" && exec "$tmp/srv/wineserver" 600) & server=$!
  echo "$server" >"$STANDIN_SERVER_PID"
  "$tmp/bin/Xvfb" 600 & xvfb=$!
  pids=("$server" "$xvfb")
  sleep 0.2
  bash -c '
    set -euo pipefail
    . "$1/../wine-env.sh"
    QUORVEX_WINESERVER_PID=$2 QUORVEX_XVFB_PID=$3
    trap wine_cleanup EXIT
    exit "$4"' cleanup "$here" "$server" "$xvfb" "$want"
  got=$?
  if [ "$got" != "$want" ]; then
    echo "FAIL: a script exiting with $want ended with $got after wine_cleanup"; failures=$((failures + 1))
  fi
  # Ended means gone (or a zombie of this shell, not yet reaped): a state other than Z.
  for p in "$server" "$xvfb"; do
    state=$(awk '{ print $3 }' "/proc/$p/stat" 2>/dev/null)
    if [ -n "$state" ] && [ "$state" != Z ]; then
      echo "FAIL: process $p still runs after wine_cleanup"; failures=$((failures + 1)); kill "$p"
    fi
  done
  wait "$server" "$xvfb" 2>/dev/null
done
[ $failures -eq 0 ] && echo "wine_cleanup keeps the script's status and ends what it started"
exit $((failures > 0))
