#!/usr/bin/env bash
# Installs everything the build, the tests and the Wine runs need on a fresh Debian machine.
# Safe to run again: it skips what is already there.
set -euo pipefail

PACKAGES=(
  cmake make g++ python3 openssl xxd debootstrap
  g++-mingw-w64-i686 g++-mingw-w64-x86-64 binutils-mingw-w64
  wine wine64 xvfb xauth x11-utils locales fonts-wqy-microhei imagemagick
  # Marlett draws the caption buttons; fonts-wine is only a recommendation of wine.
  fonts-wine
  # The Windows release: CPack's NSIS generator runs makensis; 7-Zip reads the zip and the installer.
  nsis p7zip-full
  libgcrypt20-dev libgpg-error-dev libksba-dev
  libgcrypt-mingw-w64-dev libgpg-error-mingw-w64-dev libksba-mingw-w64-dev
  googletest libgtest-dev libbenchmark-dev libssl-dev clang libclang-rt-14-dev
  libtomlplusplus-dev nlohmann-json3-dev
  # qvx-check's HTML report is opened in a real browser by its tests (headless).
  chromium
)

missing=()
for p in "${PACKAGES[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "setup: installing ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  apt-get update
  apt-get install -y --no-install-recommends "${missing[@]}"
fi

# wine32 would make /usr/bin/wine pick a 32-bit loader this kernel cannot start.
if dpkg-query -W -f='${Status}' wine32 2>/dev/null | grep -q "install ok installed"; then
  echo "setup: wine32 is installed; the scripts call wine64 directly" >&2
fi

# GBK texts need the zh_CN.UTF-8 locale: Wine's ANSI code page follows it.
if ! locale -a 2>/dev/null | grep -qi '^zh_CN\.utf-\?8$'; then
  sed -i 's/^# *zh_CN.UTF-8/zh_CN.UTF-8/' /etc/locale.gen
  grep -q '^zh_CN.UTF-8' /etc/locale.gen || echo 'zh_CN.UTF-8 UTF-8' >> /etc/locale.gen
  locale-gen
fi
