#!/usr/bin/env bash
# Installs the Debian packages that building, running and testing need.
# Idempotent: packages already present are not fetched again.
set -euo pipefail

PACKAGES=(
  # toolchain
  build-essential cmake ninja-build pkg-config git
  clang libclang-rt-14-dev lld
  libgtest-dev libgmock-dev libbenchmark-dev
  # libraries
  qt6-base-dev qt6-base-dev-tools libqt6svg6
  libavformat-dev libavcodec-dev libswresample-dev libavutil-dev
  libasound2-dev libcurl4-gnutls-dev libmediainfo-dev libmediainfo0v5
  zlib1g-dev libjpeg62-turbo-dev
  # encoders shipped beside the program
  lame vorbis-tools opus-tools
  # test tools
  ffmpeg python3 python3-mutagen mediainfo flac sox icecast2 openssl
  libtag1-dev xvfb
)

missing=()
for p in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq
$SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
