# Sourced by the test scripts: 32-bit Wine for the i686 build, in a Debian chroot of the
# project's own under user-mode emulation. What it is, what it costs and what it touches on the
# machine: the README, "The i686 product under 32-bit Wine".
#
#   . scripts/wine32.sh
#   wine32_start              # make the chroot once, then register, mount, start Xvfb and wineserver
#   wine32 PROGRAM ARGS...    # run a Windows program; exit code, stdin and stdout pass through
#   wine32_display            # the run's X display (its own Xvfb), e.g. for screenshots
#   wine32_stop               # undo everything wine32_start did, then check that nothing is left
#
# A wine32_start while this tree's run is up joins it (its wine32_stop does nothing), so a test
# program that calls them works alone and inside scripts/test-i686.sh alike. Pass only paths
# under the repository: it is mounted in the chroot at its own path, the chroot's /tmp is its own.
# scripts/wine32-run is `wine32` as a program (the i686 build's CTest emulator).

ROOT=${ROOT:-$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)}
. "$ROOT/scripts/wine-common.sh"
WINE32_DIR=${QUORVEX_WINE32_DIR:-$ROOT/build/wine32}
WINE32_CHROOT=$WINE32_DIR/root
WINE32_PREFIX=$WINE32_DIR/prefix
# What a run started and mounted: ids, display, mount points, the handler's mark.
WINE32_RUN=$WINE32_DIR/run
WINE32_QEMU=/opt/qemu-user/usr/bin/qemu-i386
# The handler's name is this tree's own, so runs from two checkouts on one machine do not remove
# each other's handler.
WINE32_HANDLER=quorvex-i386-$(printf %s "$ROOT" | cksum | cut -d' ' -f1)
WINE32_BINFMT=/proc/sys/fs/binfmt_misc
# Marks that a run of ours mounted binfmt_misc: the last run to stop unmounts it.
WINE32_BINFMT_MARK=/run/quorvex-wine32-binfmt-mounted
WINE32_LOCK=/run/quorvex-wine32.lock
# What the chroot holds; a change here makes it anew.
WINE32_PACKAGES="wine wine32 wine64 libwine:i386 fonts-wine locales fonts-wqy-microhei"
WINE32_RECIPE="bookworm minbase amd64+i386; $WINE32_PACKAGES; zh_CN.UTF-8; qemu-user bookworm-backports"

# ---- the four commands ----------------------------------------------------------------------

# A run already up in this tree (a test started by a script that called wine32_start) is joined:
# the joiner's wine32_stop leaves it to its starter.
wine32_start() {
  if wine32__running; then
    WINE32_JOINED=1
    return 0
  fi
  WINE32_JOINED=0
  wine32__trap
  ( set +e +u +o pipefail; wine32__start )
}

# wine32 PROGRAM ARGS...: one Windows program under 32-bit Wine.
wine32() {
  if [ ! -f "$WINE32_RUN/handler" ] || [ ! -e "$WINE32_BINFMT/$WINE32_HANDLER" ]; then
    wine32__log "not started (call wine32_start)"; return 125
  fi
  wine32__env_run /usr/lib/wine/wine "$@"
}

# The X display of the run (its own Xvfb), for screenshots and for programs that look at it.
wine32_display() { cat "$WINE32_RUN/xvfb.display"; }

wine32_stop() {
  if [ "${WINE32_JOINED:-0}" = 1 ]; then return 0; fi
  ( set +e +u +o pipefail; wine32__stop )
}

# ---- wine32_start, step by step ----------------------------------------------------------------

wine32__start() {
  # A run of this tree that was not undone (killed hard) is undone first.
  if [ -d "$WINE32_RUN" ]; then wine32__stop >/dev/null 2>&1; fi
  wine32_build || return 1
  mkdir -p "$WINE32_RUN"
  : >"$WINE32_RUN/mounts"
  wine32__register || return 1
  wine32__mount --bind /proc "$WINE32_CHROOT/proc"
  wine32__mount --bind /sys "$WINE32_CHROOT/sys"
  wine32__mount --bind /dev "$WINE32_CHROOT/dev"
  wine32__mount --bind /dev/pts "$WINE32_CHROOT/dev/pts"
  if mountpoint -q /dev/shm; then wine32__mount --bind /dev/shm "$WINE32_CHROOT/dev/shm"; fi
  # The X socket folder is shared with the chroot.
  mkdir -p /tmp/.X11-unix && chmod 1777 /tmp/.X11-unix
  wine32__mount --bind /tmp/.X11-unix "$WINE32_CHROOT/tmp/.X11-unix"
  wine32__mount --bind "$ROOT" "$WINE32_CHROOT$ROOT"
  quorvex_xvfb_start "$WINE32_RUN" || return 1
  # The prefix recipe of both Wines, and Marlett from the chroot's Wine.
  if [ ! -f "$WINE32_PREFIX/.quorvex-ready" ]; then
    wine32__log "making the 32-bit Wine prefix $WINE32_PREFIX"
    rm -rf "$WINE32_PREFIX"
  fi
  quorvex_prefix_make "$WINE32_PREFIX" wine32 wine32__server_wait || return 1
  quorvex_prefix_fonts "$WINE32_PREFIX" "$WINE32_CHROOT/usr/share/wine/fonts/marlett.ttf"
  wine32__server
  wine32 cmd /c exit </dev/null >/dev/null 2>&1 ||
    { wine32__log "32-bit Wine does not run"; return 1; }
  wine32__log "32-bit Wine ready (display $(wine32_display), prefix $WINE32_PREFIX)"
}

# Makes the chroot once; a missing or incomplete one (no stamp, or another recipe) is made anew.
wine32_build() {
  wine32__ready && return 0
  command -v debootstrap >/dev/null || { wine32__log "debootstrap is missing (scripts/setup.sh installs it)"; return 1; }
  mkdir -p "$WINE32_DIR" "$WINE32_RUN"
  wine32__umount_all
  if [ -n "$(wine32__mounts_under "$WINE32_CHROOT")" ]; then
    wine32__log "still mounted below $WINE32_CHROOT; not removing it"; return 1
  fi
  wine32__log "making the 32-bit Wine chroot in $WINE32_CHROOT (a few minutes, once)"
  rm -rf --one-file-system "$WINE32_CHROOT"
  local mirror
  mirror=$(wine32__mirror)
  debootstrap --variant=minbase --arch=amd64 bookworm "$WINE32_CHROOT" $mirror \
    >"$WINE32_DIR/debootstrap.log" 2>&1 ||
    { wine32__log "debootstrap failed; the end of its log:"; tail -n 20 "$WINE32_DIR/debootstrap.log" >&2; return 1; }
  mirror=${mirror:-$(sed -n 's/^deb \([^ ]*\) bookworm .*/\1/p' "$WINE32_CHROOT/etc/apt/sources.list" | head -n1)}
  cat >"$WINE32_CHROOT/etc/apt/sources.list" <<EOF
deb $mirror bookworm main
deb $mirror bookworm-updates main
deb $mirror bookworm-backports main
EOF
  cp /etc/resolv.conf "$WINE32_CHROOT/etc/resolv.conf" 2>/dev/null || true
  # No services start inside the chroot.
  printf '#!/bin/sh\nexit 101\n' >"$WINE32_CHROOT/usr/sbin/policy-rc.d"
  chmod +x "$WINE32_CHROOT/usr/sbin/policy-rc.d"
  wine32__mount --bind /proc "$WINE32_CHROOT/proc"
  wine32__mount --bind /dev "$WINE32_CHROOT/dev"
  wine32__mount --bind /dev/pts "$WINE32_CHROOT/dev/pts"
  local rc=0
  {
    wine32__in_chroot dpkg --add-architecture i386 &&
    wine32__in_chroot apt-get update &&
    wine32__in_chroot apt-get install -y --no-install-recommends $WINE32_PACKAGES &&
    sed -i 's/^# *zh_CN.UTF-8 UTF-8/zh_CN.UTF-8 UTF-8/' "$WINE32_CHROOT/etc/locale.gen" &&
    { grep -q '^zh_CN.UTF-8 UTF-8' "$WINE32_CHROOT/etc/locale.gen" ||
      echo 'zh_CN.UTF-8 UTF-8' >>"$WINE32_CHROOT/etc/locale.gen"; } &&
    wine32__in_chroot locale-gen &&
    wine32__in_chroot sh -c 'cd /tmp && rm -f qemu-user_*.deb &&
      apt-get download qemu-user/bookworm-backports && dpkg -x qemu-user_*.deb /opt/qemu-user &&
      rm -f qemu-user_*.deb' &&
    wine32__in_chroot apt-get clean
  } >"$WINE32_DIR/install.log" 2>&1 || rc=$?
  wine32__umount_all
  if [ $rc -ne 0 ]; then
    wine32__log "installing into the chroot failed; the end of its log:"; tail -n 20 "$WINE32_DIR/install.log" >&2
    return 1
  fi
  # The handler starts qemu-i386 without a loader or libraries: it must be a static program.
  if LC_ALL=C readelf -l "$WINE32_CHROOT$WINE32_QEMU" 2>/dev/null | grep -q 'program interpreter'; then
    wine32__log "$WINE32_QEMU is not a static program"; return 1
  fi
  printf '%s\n' "$WINE32_RECIPE" >"$WINE32_CHROOT/.quorvex-ready"
  wine32__ready
}

wine32__ready() {
  [ -f "$WINE32_CHROOT/.quorvex-ready" ] &&
    [ "$(cat "$WINE32_CHROOT/.quorvex-ready")" = "$WINE32_RECIPE" ] &&
    [ -x "$WINE32_CHROOT$WINE32_QEMU" ] && [ -x "$WINE32_CHROOT/usr/lib/wine/wine" ] &&
    [ -x "$WINE32_CHROOT/usr/lib/wine/wineserver64" ]
}

# The host's Debian mirror (apt sources), or debootstrap's own default.
wine32__mirror() {
  local uri
  uri=$(sed -n 's/^URIs: *\([^ ]*\).*/\1/p' /etc/apt/sources.list.d/*.sources 2>/dev/null \
        | grep -v -e security -e '^$' | grep '/debian/\?$' | head -n1)
  if [ -z "$uri" ]; then
    uri=$(sed -n 's/^deb  *\(\[[^]]*\]  *\)\?\([^ ]*\)  *bookworm .*/\2/p' \
          /etc/apt/sources.list /etc/apt/sources.list.d/*.list 2>/dev/null | head -n1)
  fi
  echo "$uri"
}

wine32__in_chroot() { chroot "$WINE32_CHROOT" /usr/bin/env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin \
  HOME=/root DEBIAN_FRONTEND=noninteractive LANG=C "$@"; }

# Registers this tree's i386 ELF handler. F: the kernel opens qemu-i386 now, so it works inside
# the chroot too and for programs Wine starts itself. While it is registered every 32-bit program
# on the machine runs under that qemu-i386: wine32_stop removes it.
wine32__register() {
  exec 9>"$WINE32_LOCK"
  flock 9
  if ! mountpoint -q "$WINE32_BINFMT"; then
    mount -t binfmt_misc binfmt_misc "$WINE32_BINFMT" && touch "$WINE32_BINFMT_MARK"
  fi
  flock -u 9
  exec 9>&-
  mountpoint -q "$WINE32_BINFMT" || { wine32__log "cannot mount binfmt_misc"; return 1; }
  [ ! -e "$WINE32_BINFMT/$WINE32_HANDLER" ] || echo -1 >"$WINE32_BINFMT/$WINE32_HANDLER"
  echo 1 >"$WINE32_RUN/handler"
  local magic='\x7fELF\x01\x01\x01\x00\x00\x00\x00\x00\x00\x00\x00\x00\x02\x00\x03\x00'
  local mask='\xff\xff\xff\xff\xff\xfe\xfe\x00\xff\xff\xff\xff\xff\xff\xff\xff\xfe\xff\xff\xff'
  printf '%s' ":$WINE32_HANDLER:M::$magic:$mask:$WINE32_CHROOT$WINE32_QEMU:F" >"$WINE32_BINFMT/register"
}

# Mounts with `mount ARGS... TARGET`, recording TARGET first so an interrupt still finds it.
wine32__mount() {
  local target=${*: -1}
  mkdir -p "$target"
  echo "$target" >>"$WINE32_RUN/mounts"
  mount "$@"
}

# A persistent wineserver (the native 64-bit one serves 32-bit clients), all streams closed so
# CTest's pipes are not inherited; its id is recorded. Then one warm-up program.
wine32__server() {
  ( wine32__exec /usr/lib/wine/wineserver64 -f -p </dev/null >/dev/null 2>&1 ) &
  echo $! >"$WINE32_RUN/wineserver.pid"
  wine32 cmd /c exit </dev/null >/dev/null 2>&1 || true
}
wine32__server_wait() { wine32__env_run wineserver -w; }

# Adds "wine32_stop" to the shell's EXIT trap (keeping one already there) and stops on signals.
wine32__trap() {
  local old
  old=$(trap -p EXIT | sed "s/^trap -- '\(.*\)' EXIT$/\1/")
  case "$old" in *wine32_stop*) ;; *) trap "wine32_stop; ${old:-:}" EXIT ;; esac
  trap 'wine32_stop; trap - INT; kill -INT $$' INT
  trap 'wine32_stop; trap - TERM; kill -TERM $$' TERM
  trap 'wine32_stop; trap - HUP; kill -HUP $$' HUP
}

wine32__running() {
  [ -f "$WINE32_RUN/handler" ] && [ -e "$WINE32_BINFMT/$WINE32_HANDLER" ] &&
    [ -s "$WINE32_RUN/wineserver.pid" ] && kill -0 "$(cat "$WINE32_RUN/wineserver.pid")" 2>/dev/null &&
    [ -s "$WINE32_RUN/xvfb.pid" ] && kill -0 "$(cat "$WINE32_RUN/xvfb.pid")" 2>/dev/null
}

# ---- running a program ------------------------------------------------------------------------

# Runs a command of the chroot with the run's Wine environment (the caller's environment passes
# through, less what belongs to the host's Wine or loader). It replaces the calling (sub)shell, so
# a background start records the program's own id.
wine32__exec() {
  local display
  display=$(cat "$WINE32_RUN/xvfb.display" 2>/dev/null) || { wine32__log "not started (call wine32_start)"; exit 125; }
  local dir=$PWD
  case "$dir" in "$ROOT"|"$ROOT"/*) ;; *) dir=/ ;; esac
  exec env -u LD_PRELOAD -u LD_LIBRARY_PATH -u WINELOADER -u WINESERVER -u WINEDLLPATH -u XAUTHORITY \
    PATH=/usr/lib/wine:/usr/bin:/bin HOME=/root DISPLAY="$display" WINEPREFIX="$WINE32_PREFIX" \
    WINEARCH=win32 WINEDEBUG="${WINEDEBUG:--all}" WINEDLLOVERRIDES="mscoree,mshtml=" \
    LANG=zh_CN.UTF-8 LC_ALL=zh_CN.UTF-8 \
    "$(command -v chroot)" "$WINE32_CHROOT" /bin/sh -c 'cd "$0" 2>/dev/null || cd /; exec "$@"' "$dir" "$@"
}
wine32__env_run() { ( wine32__exec "$@" ); }

# ---- wine32_stop, step by step ----------------------------------------------------------------

# Ends the run's processes by their ids: the recorded wineserver and Xvfb, and the Wine processes
# whose root is the chroot (started by this run's programs); then unmounts, removes the handler,
# and checks that nothing is left.
wine32__stop() {
  [ -d "$WINE32_RUN" ] || return 0
  local server="" xvfb="" p
  [ -f "$WINE32_RUN/wineserver.pid" ] && server=$(cat "$WINE32_RUN/wineserver.pid")
  [ -f "$WINE32_RUN/xvfb.pid" ] && xvfb=$(cat "$WINE32_RUN/xvfb.pid")
  [ -z "$server" ] || kill "$server" 2>/dev/null || true
  for _ in $(seq 30); do
    p=$(wine32__chroot_pids)
    [ -z "$p" ] && break
    sleep 0.2
  done
  p=$(wine32__chroot_pids)
  [ -z "$p" ] || kill -KILL $p 2>/dev/null || true
  if [ -n "$xvfb" ] && kill "$xvfb" 2>/dev/null; then
    for _ in $(seq 50); do kill -0 "$xvfb" 2>/dev/null || break; sleep 0.1; done
  fi
  sleep 0.2
  wine32__umount_all
  wine32__unregister
  wine32__nothing_left "$server" "$xvfb" || return 1
  rm -rf "$WINE32_RUN"
  wine32__log "emulation undone: processes ended, handler removed, chroot unmounted"
}

# Processes whose root directory is the chroot (no program started per process: a loaded
# machine has hundreds).
wine32__chroot_pids() {
  local d
  for d in /proc/[0-9]*; do
    if [[ "$d/root" -ef "$WINE32_CHROOT" ]]; then echo "${d#/proc/}"; fi
  done
  return 0
}

# Unmounts everything mounted below the chroot (what the run recorded, then anything left there).
wine32__umount_all() {
  local m
  if [ -f "$WINE32_RUN/mounts" ]; then
    tac "$WINE32_RUN/mounts" | while IFS= read -r m; do
      if mountpoint -q "$m" 2>/dev/null; then wine32__umount "$m" || true; fi
    done
  fi
  for m in $(wine32__mounts_under "$WINE32_CHROOT"); do
    wine32__umount "$m" || true
  done
  rm -f "$WINE32_RUN/mounts"
}

wine32__umount() {
  umount "$1" 2>/dev/null && return 0
  sleep 0.5
  umount "$1" 2>/dev/null && return 0
  wine32__log "$1 is busy; detaching it (lazy unmount)"
  umount -l "$1"
}

# Mount points at or below $1, deepest first (from /proc/mounts; octal escapes decoded).
wine32__mounts_under() {
  local dir=$1
  awk '{ print $2 }' /proc/mounts | while IFS= read -r m; do
    m=$(printf '%b' "$m")
    case "$m" in "$dir"|"$dir"/*) echo "$m" ;; esac
  done | sort -r
}

wine32__unregister() {
  if [ -e "$WINE32_BINFMT/$WINE32_HANDLER" ]; then echo -1 >"$WINE32_BINFMT/$WINE32_HANDLER" || true; fi
  rm -f "$WINE32_RUN/handler"
  exec 9>"$WINE32_LOCK"
  flock 9
  # The last of our runs to stop unmounts binfmt_misc, if one of ours mounted it.
  if [ -f "$WINE32_BINFMT_MARK" ] && mountpoint -q "$WINE32_BINFMT" &&
     ! ls "$WINE32_BINFMT" | grep -q '^quorvex-i386-'; then
    umount "$WINE32_BINFMT" 2>/dev/null || umount -l "$WINE32_BINFMT" || true
    rm -f "$WINE32_BINFMT_MARK"
  fi
  flock -u 9
  exec 9>&-
}

# Nothing of the run is left: none of its processes (quorvex_nothing_left, the check wine-env.sh
# makes too; SERVER and XVFB are the recorded ids), nothing mounted in the chroot, the handler
# removed, and binfmt_misc unmounted again when the last of our runs mounted it.
wine32__nothing_left() {
  local left=0
  quorvex_nothing_left wine32 "$@" $(wine32__chroot_pids) || left=1
  if [ -n "$(wine32__mounts_under "$WINE32_CHROOT")" ]; then
    wine32__log "still mounted: $(wine32__mounts_under "$WINE32_CHROOT" | tr '\n' ' ')"; left=1
  fi
  if [ -e "$WINE32_BINFMT/$WINE32_HANDLER" ]; then wine32__log "handler $WINE32_HANDLER still registered"; left=1; fi
  if [ -f "$WINE32_BINFMT_MARK" ] && mountpoint -q "$WINE32_BINFMT" &&
     ! ls "$WINE32_BINFMT" | grep -q '^quorvex-i386-'; then
    wine32__log "binfmt_misc still mounted"; left=1
  fi
  return $left
}

wine32__log() { echo "wine32: $*" >&2; }
