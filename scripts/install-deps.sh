#!/usr/bin/env bash
# Installs every Debian package the build and the tests need. Safe to run again:
# it only calls apt-get when something is missing.
set -euo pipefail

PACKAGES=(
  # build
  build-essential cmake pkg-config git clang clang-format libclang-rt-14-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  qt6-base-dev qt6-base-dev-tools qt6-tools-dev qt6-tools-dev-tools qt6-l10n-tools qt6-translations-l10n
  qt6-svg-dev libgl-dev
  libboost-dev libboost-stacktrace-dev nlohmann-json3-dev libsimdjson-dev libssl-dev
  libnss3-dev libnss3-tools libnspr4-dev
  libpodofo-dev libfontconfig-dev libfreetype-dev libicu-dev
  libmagick++-dev ghostscript imagemagick
  libcurl4-openssl-dev libsystemd-dev
  fonts-liberation2 fonts-inter
  # tests
  softhsm2 opensc poppler-utils mupdf-tools qpdf openssl libpodofo-utils
  opensc-pkcs11 pcscd vsmartcard-vpcd libcacard-dev
  xvfb xdotool x11-utils xauth chromium
  dbus dbus-x11 trayer dunst python3
)

missing=()
for p in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

# The machine image may bring its own Node.js (with npm); Debian's only when none is there.
command -v node >/dev/null 2>&1 || missing+=(nodejs npm)

if ((${#missing[@]})); then
  SUDO=""
  [ "$(id -u)" -eq 0 ] || SUDO="sudo"
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get update -qq
  $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
