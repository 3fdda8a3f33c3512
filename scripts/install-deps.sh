#!/usr/bin/env bash
# Installs the Debian packages the build, the tool and its tests need; only what is missing.
# Run as root, or as a user who may use sudo.
set -euo pipefail

packages=(
  build-essential cmake pkg-config
  qt6-base-dev qt6-tools-dev libqt6opengl6-dev libqcustomplot-dev
  portaudio19-dev libasound2-dev libasound2-plugins
  pulseaudio pulseaudio-utils
  xvfb xauth xdotool imagemagick
  libfftw3-dev libgtest-dev libbenchmark-dev
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

echo "install-deps: installing ${missing[*]}"
sudo_cmd=()
if [ "$(id -u)" -ne 0 ]; then
  sudo_cmd=(sudo)
fi
export DEBIAN_FRONTEND=noninteractive
"${sudo_cmd[@]}" apt-get update -qq
"${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
