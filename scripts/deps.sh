#!/usr/bin/env bash
# Installs the Debian packages that building and testing need, when any is missing; first checks
# that Node.js can build the front end, which Debian 12's own package cannot.
set -euo pipefail
source "$(dirname "$0")/node_check.sh"
check_node || exit 1

packages=(
  build-essential cmake ninja-build pkg-config clang-format
  libjpeg62-turbo-dev libpng-dev libgif-dev libwebp-dev libtiff-dev
  libheif-dev libde265-dev libavif-dev libimagequant-dev libdeflate-dev librsvg2-dev librsvg2-bin
  libcairo2-dev
  zlib1g-dev libcurl4-openssl-dev nlohmann-json3-dev libbrotli-dev
  libgtk-3-dev libwebkit2gtk-4.1-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  xvfb xauth x11-utils x11-apps xdotool webkit2gtk-driver dbus-daemon
  fonts-noto-cjk fonts-noto-mono fonts-dejavu-core
  clang libclang-rt-14-dev
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if ((${#missing[@]})); then
  echo "Installing: ${missing[*]}"
  sudo_cmd=()
  if [ "$(id -u)" != 0 ]; then sudo_cmd=(sudo); fi
  "${sudo_cmd[@]}" apt-get update -qq
  DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
