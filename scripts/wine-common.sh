# Sourced by scripts/wine-env.sh (the host's 64-bit Wine) and scripts/wine32.sh (32-bit Wine
# under emulation): what both do alike, once.
#   quorvex_xvfb_start DIR                   an Xvfb of its own
#   quorvex_prefix_make PREFIX RUN WAIT      the prefix recipe
#   quorvex_prefix_fonts PREFIX MARLETT      Marlett for the caption buttons
#   quorvex_nothing_left WHO PID...          the check that a run left no process behind

# Starts an Xvfb on a display number it picks itself (-displayfd), so a stale socket or lock of
# an earlier server, or a display that is set but gone, never leaves the Wine programs without a
# screen. Writes DIR/xvfb.display (":N"), DIR/xvfb.pid and DIR/xvfb.log; the server is a child
# of the calling shell. Fails, with the server's output, when it does not come up and answer.
quorvex_xvfb_start() {
  local dir=$1 pid number=$1/xvfb.number
  mkdir -p "$dir"
  rm -f "$number" "$dir/xvfb.display" "$dir/xvfb.pid"
  Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp 3>"$number" </dev/null >"$dir/xvfb.log" 2>&1 &
  pid=$!
  for _ in $(seq 100); do
    [ -s "$number" ] && break
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.1
  done
  if ! [ -s "$number" ]; then
    echo "Xvfb did not start; its output:" >&2
    cat "$dir/xvfb.log" >&2
    kill "$pid" 2>/dev/null || true
    return 1
  fi
  echo "$pid" >"$dir/xvfb.pid"
  echo ":$(head -n1 "$number")" >"$dir/xvfb.display"
  if ! DISPLAY=$(cat "$dir/xvfb.display") timeout 10 xdpyinfo >/dev/null 2>&1; then
    echo "Xvfb started but does not answer on $(cat "$dir/xvfb.display"); its output:" >&2
    cat "$dir/xvfb.log" >&2
    return 1
  fi
}

# The prefix recipe, the same for both Wines; made once (stamp PREFIX/.quorvex-ready): captions
# in GBK drawn with WenQuanYi (font replacements and font links), and a virtual desktop, so that
# hiding a window does not stall. The settings go in with one registry import: under emulation
# every Wine process costs seconds. RUN runs a Wine program of the prefix, WAIT waits for its
# server to end (each a command name, e.g. a function).
quorvex_prefix_make() {
  local prefix=$1 run=$2 wait=$3
  [ -f "$prefix/.quorvex-ready" ] && return 0
  mkdir -p "$prefix"
  "$run" wineboot -i </dev/null >/dev/null 2>&1 || true
  "$wait" </dev/null >/dev/null 2>&1 || true
  [ -f "$prefix/system.reg" ] || { echo "wineboot made no prefix in $prefix" >&2; return 1; }
  local reg="$prefix/quorvex.reg" f hex
  # REG_MULTI_SZ "wqy-microhei.ttc,WenQuanYi Micro Hei" (a file and its face, as reg add writes it) as UTF-16LE bytes.
  hex=$(printf 'wqy-microhei.ttc,WenQuanYi Micro Hei\0\0' | iconv -f UTF-8 -t UTF-16LE | od -An -tx1 -v |
        tr -s ' \n' ',,' | sed 's/^,//; s/,$//')
  {
    printf 'Windows Registry Editor Version 5.00\r\n\r\n'
    printf '[HKEY_CURRENT_USER\\Software\\Wine\\Fonts\\Replacements]\r\n'
    for f in SimSun 宋体 NSimSun 新宋体; do printf '"%s"="WenQuanYi Micro Hei"\r\n' "$f"; done
    printf '\r\n[HKEY_LOCAL_MACHINE\\Software\\Microsoft\\Windows NT\\CurrentVersion\\FontLink\\SystemLink]\r\n'
    for f in Tahoma "MS Shell Dlg" "MS Shell Dlg 2" "Microsoft Sans Serif"; do printf '"%s"=hex(7):%s\r\n' "$f" "$hex"; done
    printf '\r\n[HKEY_CURRENT_USER\\Software\\Wine\\Explorer]\r\n"Desktop"="Default"\r\n'
    printf '\r\n[HKEY_CURRENT_USER\\Software\\Wine\\Explorer\\Desktops]\r\n"Default"="1024x768"\r\n'
  } | iconv -f UTF-8 -t UTF-16LE | { printf '\xff\xfe'; cat; } >"$reg"
  # Z: is the root of the file system in every prefix.
  "$run" regedit /S "Z:${reg//\//\\}" </dev/null >/dev/null 2>&1 || true
  "$wait" </dev/null >/dev/null 2>&1 || true
  grep -q 'WenQuanYi Micro Hei' "$prefix/user.reg" ||
    { echo "the prefix settings were not imported into $prefix" >&2; return 1; }
  touch "$prefix/.quorvex-ready"
}

# Caption buttons are drawn with Marlett (package fonts-wine); this Wine does not load it from
# its own data folder, so it is copied into the prefix (MARLETT: the font file of that Wine).
# Without it they show as the letters "0 1 r", which every window test checks.
quorvex_prefix_fonts() {
  local fonts="$1/drive_c/windows/Fonts" marlett=$2
  if [ -d "$fonts" ] && [ ! -f "$fonts/marlett.ttf" ] && [ -f "$marlett" ]; then
    cp "$marlett" "$fonts/"
  fi
  [ -f "$fonts/marlett.ttf" ] ||
    echo "no Marlett font in the prefix $1 (install fonts-wine): caption buttons will draw as text" >&2
}

# After a run is undone: each process it recorded (an empty id is skipped) is gone; one not yet
# reaped by its parent (a zombie) counts as gone. Fails naming what is left.
quorvex_nothing_left() {
  local who=$1 pid state left=0
  shift
  for pid in "$@"; do
    [ -n "$pid" ] || continue
    state=$(awk '{ print $3 }' "/proc/$pid/stat" 2>/dev/null) || state=""
    if [ -n "$state" ] && [ "$state" != Z ]; then
      echo "$who: process $pid ($(tr '\0' ' ' <"/proc/$pid/cmdline" 2>/dev/null | cut -c1-80)) is still running" >&2
      left=1
    fi
  done
  return $left
}
