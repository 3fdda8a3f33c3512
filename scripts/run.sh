#!/usr/bin/env bash
# Installs what is missing, builds, and starts the tool on this desktop's audio server.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"

"$root/scripts/build.sh" record

if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  echo "run: no display. Start it from a desktop session, or on a virtual display:" >&2
  echo "       xvfb-run -s '-screen 0 1280x800x24' $0" >&2
  exit 1
fi

audio_dir=
cleanup() {
  if [ -n "$audio_dir" ]; then
    "$root/scripts/audio-server.sh" stop "$audio_dir" || true
    rm -rf "$audio_dir"
  fi
}
trap cleanup EXIT

# A desktop's PulseAudio or PipeWire answers pactl; a machine with a sound card but no server
# is used through ALSA as it is. Only where neither exists does a private loopback stand in.
if ! pactl info >/dev/null 2>&1 && ! grep -q '^ *[0-9]' /proc/asound/cards 2>/dev/null; then
  audio_dir=$(mktemp -d /tmp/record-audio.XXXXXX)
  unset PULSE_SERVER PULSE_RUNTIME_PATH
  "$root/scripts/audio-server.sh" start "$audio_dir"
  export XDG_RUNTIME_DIR="$audio_dir"
  echo "run: no audio server or sound card answered; using a private loopback server (what the tool plays comes back on its input)."
fi

status=0
"$root/build/bin/record" "$@" || status=$?
exit $status
