#!/usr/bin/env bash
# Makes the README's picture again: a loopback of a 1000 Hz request in a real window on a
# virtual display and a private loopback server, the cursor on the peak, saved as
# docs/loopback.png. Builds first. Tests never write into the source tree; this script does,
# on purpose.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
"$root/scripts/build.sh" record

dir=$(mktemp -d /tmp/record-screenshot.XXXXXX)
cleanup() {
  "$root/scripts/audio-server.sh" stop "$dir/audio" || true
  "$root/scripts/virtual-display.sh" stop "$dir/display" || true
  rm -rf "$dir"
}
trap cleanup EXIT

DISPLAY=$("$root/scripts/virtual-display.sh" start "$dir/display")
export DISPLAY

"$root/scripts/audio-server.sh" start "$dir/audio" pulseaudio
. <("$root/scripts/audio-server.sh" env "$dir/audio")
export XDG_CONFIG_HOME="$dir/config"
bash "$root/app/window/tests/commands_gui.sh" "$root/build/bin/record" "$dir"
cp "$dir/loopback.png" "$root/docs/loopback.png"
echo "screenshot: docs/loopback.png"
