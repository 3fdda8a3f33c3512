#!/usr/bin/env bash
# Starts the tool on this desktop: checks for a display first, installs what is missing to
# build and run it (never a sound server), builds, and uses the desktop's own audio server.
# Only where no server answers and there is no sound card does a private loopback server
# stand in (what the tool plays comes back on its input).
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"

# A display that answers: an X server's socket, or a Wayland compositor's.
x_usable() {
  [ -n "${DISPLAY:-}" ] || return 1
  local n=${DISPLAY#*:}
  n=${n%%.*}
  # A display on another host (ssh forwarding, host:N) is taken at its word.
  [ "${DISPLAY%%:*}" = "" ] || return 0
  [ -S "/tmp/.X11-unix/X$n" ]
}
wayland_usable() {
  [ -n "${WAYLAND_DISPLAY:-}" ] || return 1
  case "$WAYLAND_DISPLAY" in
    /*) [ -S "$WAYLAND_DISPLAY" ] ;;
    *) [ -S "${XDG_RUNTIME_DIR:-/nonexistent}/$WAYLAND_DISPLAY" ] ;;
  esac
}
if ! x_usable && ! wayland_usable; then
  echo "run: no usable display (DISPLAY='${DISPLAY:-}', WAYLAND_DISPLAY='${WAYLAND_DISPLAY:-}')." >&2
  echo "     Start it from a desktop session, or on a virtual display:" >&2
  echo "       xvfb-run -s '-screen 0 1280x800x24' $0" >&2
  exit 1
fi
# A Wayland session without X: Qt's Wayland platform (qt6-wayland, installed as needed).
if ! x_usable; then
  export QT_QPA_PLATFORM=wayland
fi

"$root/scripts/install-deps.sh" --for run
"$root/scripts/build.sh" record

audio_dir=
cleanup() {
  if [ -n "$audio_dir" ]; then
    "$root/scripts/audio-server.sh" stop "$audio_dir" || true
    rm -rf "$audio_dir"
  fi
}
trap cleanup EXIT

# The desktop's PulseAudio or PipeWire: its socket in the user's runtime folder (a socket
# -activated server starts on the first connection), or a PULSE_SERVER it names.
server_answers() {
  if command -v pactl >/dev/null; then
    timeout 5 pactl info >/dev/null 2>&1 && return 0
  fi
  local run=${XDG_RUNTIME_DIR:-/run/user/$(id -u)}
  [ -n "${PULSE_SERVER:-}" ] || [ -S "$run/pulse/native" ] || [ -S "$run/pipewire-0" ]
}
has_sound_card() { grep -q '^ *[0-9]' /proc/asound/cards 2>/dev/null; }

if ! server_answers && ! has_sound_card; then
  audio_dir=$(mktemp -d /tmp/record-audio.XXXXXX)
  kind=${RECORD_AUDIO_SERVER:-}
  if [ -z "$kind" ]; then
    kind=pulseaudio
    if ! command -v pulseaudio >/dev/null && command -v pipewire >/dev/null; then kind=pipewire; fi
  fi
  "$root/scripts/audio-server.sh" start "$audio_dir" "$kind"
  . <("$root/scripts/audio-server.sh" env "$audio_dir")
  echo "run: no audio server or sound card answered; using a private $kind loopback server" \
    "(what the tool plays comes back on its input)."
fi

status=0
"$root/build/bin/record" "$@" || status=$?
exit $status
