#!/usr/bin/env bash
# Installs what building, running and testing Tovane desktop needs on Debian 12.
# Run as root (or through sudo).
set -euo pipefail
cd "$(dirname "$0")/.."

export DEBIAN_FRONTEND=noninteractive
packages=(
  # build
  build-essential cmake pkg-config ca-certificates
  libgtk-3-dev libwebkit2gtk-4.1-dev libbrotli-dev nlohmann-json3-dev libsqlite3-dev
  # the web engine's web process sandbox (run, not linked)
  bubblewrap xdg-dbus-proxy
  # tests: unit, fuzzing, end to end
  googletest libgtest-dev clang libclang-rt-14-dev
  xvfb xauth openbox xdotool x11-utils wmctrl openssl python3 iproute2 fonts-dejavu-core
  # icons, Windows resources, desktop integration
  imagemagick librsvg2-bin icoutils icnsutils g++-mingw-w64-x86-64 binutils-mingw-w64-x86-64
  python3-pefile python3-pil desktop-file-utils appstream wine64
  # the shell's own widgets read through the accessibility bus in end-to-end tests
  dbus-daemon at-spi2-core gir1.2-atspi-2.0 python3-gi
  # page-script tests in a Chromium engine
  chromium
  # the Debian package: lintian; a clean Debian root to install it in
  lintian mmdebstrap
  # spelling checked in text fields (an English dictionary for the engine)
  hunspell-en-us
  # headless Wayland sessions
  weston sway
  # the benchmark's start-up timeline (bench/timeline.py)
  strace
)
apt-get update -q
apt-get install -y -q --no-install-recommends "${packages[@]}"
# Node.js 18 or newer runs the page-script tests; keep one that is already there.
if ! command -v npm >/dev/null 2>&1; then
  apt-get install -y -q --no-install-recommends nodejs npm
fi
# Playwright's driver for the page-script tests (it drives Debian's chromium).
if [ -f tests/page/package-lock.json ]; then
  npm ci --prefix tests/page --no-audit --no-fund
fi
