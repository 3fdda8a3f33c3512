#!/usr/bin/env bash
# Installs the Debian packages that are missing. Never a sound server, and never removing
# anything: apt's plan is simulated first and refused if it would remove a package.
#   install-deps.sh [--for run|test]
#     run   what the tool needs to build and to run on this desktop (the default)
#     test  that, and what the tests need. The test sound servers are not installed: where
#           one is missing, a private copy of it is unpacked for the tests alone
#           (scripts/audio-server.sh fetch), so that the desktop's audio stays as it is.
# RECORD_INSTALL_DRY_RUN=1 prints the apt command instead of running it.
# Run as root, or as a user who may use sudo.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
purpose=run
case "${1:-}" in
  "") ;;
  --for) purpose=${2:-} ;;
  --for=*) purpose=${1#--for=} ;;
  *) purpose=invalid ;;
esac
case "$purpose" in
  run | test) ;;
  *) echo "usage: $0 [--for run|test]" >&2; exit 2 ;;
esac
dry=${RECORD_INSTALL_DRY_RUN:-0}

installed() { dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q 'install ok installed'; }

# The project's CMake files configure the tests with the tool, so building needs the test
# libraries too.
building=(build-essential cmake pkg-config qt6-base-dev qt6-tools-dev libqt6opengl6-dev
  libqcustomplot-dev portaudio19-dev libasound2-dev libsndfile1-dev
  libgtest-dev libfftw3-dev libbenchmark-dev)
running=()
# PortAudio reaches a PulseAudio desktop through ALSA's pulse plugin; a PipeWire desktop
# brings its own ALSA route (pipewire-alsa).
if installed pulseaudio; then running+=(libasound2-plugins); fi
# Qt's Wayland platform, only for a user on Wayland.
if [ -n "${WAYLAND_DISPLAY:-}" ]; then running+=(qt6-wayland); fi
testing=()
if [ "$purpose" = test ]; then
  # pactl and a bus drive the private servers; the pulse plugin reaches the PulseAudio one.
  # chromium renders the report's page in a test; XTest and a window manager drive the real
  # window in the shortcut benchmark.
  testing=(xvfb xauth xdotool imagemagick pulseaudio-utils dbus-daemon libasound2-plugins clang
    chromium libxtst-dev openbox)
fi

missing=()
plan=()
add_group() {  # add_group WHY PACKAGE...
  local why=$1 p
  local group=()
  shift
  for p in "$@"; do
    installed "$p" || printf '%s\n' "${missing[@]}" | grep -qxF "$p" || group+=("$p")
  done
  [ ${#group[@]} -gt 0 ] || return 0
  missing+=("${group[@]}")
  plan+=("  $why: ${group[*]}")
}
add_group "to build the tool" "${building[@]}"
add_group "to run it on this desktop" "${running[@]}"
add_group "for the tests" "${testing[@]}"

run() {  # runs a command as root, or prints it in a dry run
  local as=()
  [ "$(id -u)" -eq 0 ] || as=(sudo)
  if [ "$dry" = 1 ]; then
    echo "install-deps: would run: ${as[*]} $*"
  else
    "${as[@]}" "$@"
  fi
}

if [ ${#missing[@]} -gt 0 ]; then
  echo "install-deps: installing what is missing (no sound server, nothing removed):"
  printf '%s\n' "${plan[@]}"
  export DEBIAN_FRONTEND=noninteractive
  simulate() { apt-get -s install --no-install-recommends "${missing[@]}" 2>&1; }
  if ! sim=$(simulate); then
    run apt-get update -qq
    [ "$dry" = 1 ] || sim=$(simulate) || { echo "$sim" >&2; exit 1; }
  fi
  removed=$(awk '/^Remv /{print $2}' <<<"$sim" | tr '\n' ' ')
  if [ -n "$removed" ]; then
    echo "install-deps: apt would remove $removed; installing nothing. Install the packages" \
      "above by hand once you have decided what to keep." >&2
    exit 1
  fi
  run apt-get install -y -qq --no-install-recommends --no-remove "${missing[@]}"
fi

if [ "$purpose" = test ]; then
  # The tests' servers: those not installed are unpacked privately (audio-server.sh says so).
  for kind in pulseaudio pipewire; do
    "$here/audio-server.sh" fetch "$kind" ||
      echo "install-deps: no private $kind for the tests; its test run will be skipped" >&2
  done
fi
