#!/usr/bin/env bash
# Installs every Debian package the build, the program and the tests need, then the page's npm packages.
# Safe to run again; needs root (or sudo) for apt-get.
set -euo pipefail
cd "$(dirname "$0")/.."

PACKAGES=(
  build-essential cmake pkg-config ninja-build
  libgtk-3-dev libwebkit2gtk-4.1-dev
  libasio-dev libssh-dev libssl-dev nlohmann-json3-dev libbrotli-dev
  libsecret-1-dev libudev-dev libicu-dev
  libgtest-dev libgmock-dev googletest
  clang libclang-rt-14-dev
  xvfb xauth webkit2gtk-driver xdotool dbus dbus-x11 gnome-keyring libsecret-tools
  openssh-server openssh-client tmux screen socat procps
  fonts-noto-color-emoji
  # The terminal's drawing is tested with each common set of monospace fonts, CJK and emoji;
  # xdotool types through the X keyboard in the end-to-end tests, xmodmap puts what the keyboard map
  # lacks on a spare key.
  fonts-dejavu-core fonts-urw-base35 fonts-liberation fonts-wqy-microhei xdotool x11-xserver-utils
  # xclip stands for another program that copies text to the desktop's clipboard; xprop and
  # xwininfo (x11-utils) tell the end-to-end tests which windows are on the screen (the page's boxes,
  # the toolkit's drop-down lists); the window tests read the whole screen through GDK from Python.
  xclip x11-utils python3-gi gir1.2-gtk-3.0
  # The X client library for the start-up benchmark's screen watcher.
  libx11-dev
)

SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi

missing=()
for p in "${PACKAGES[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
# The machine may already carry a newer Node.js than Debian's; only fall back to Debian's when none is there.
if ! command -v node >/dev/null 2>&1; then missing+=(nodejs npm); fi
if [ "${#missing[@]}" -gt 0 ]; then
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get update -q
  $SUDO apt-get install -y -q --no-install-recommends "${missing[@]}"
fi

if [ -f frontend/package-lock.json ]; then
  (cd frontend && npm ci --no-audit --no-fund)
fi
