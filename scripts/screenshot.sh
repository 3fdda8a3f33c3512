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
xvfb_pid=
cleanup() {
  "$root/scripts/audio-server.sh" stop "$dir/audio" || true
  [ -z "$xvfb_pid" ] || kill "$xvfb_pid" 2>/dev/null || true
  rm -rf "$dir"
}
trap cleanup EXIT

n=90
while [ -e "/tmp/.X$n-lock" ] || [ -e "/tmp/.X11-unix/X$n" ]; do n=$((n + 1)); done
Xvfb ":$n" -screen 0 1280x1024x24 -nolisten tcp >/dev/null 2>&1 &
xvfb_pid=$!
for _ in $(seq 100); do [ -e "/tmp/.X11-unix/X$n" ] && break; sleep 0.1; done
export DISPLAY=":$n"

"$root/scripts/audio-server.sh" start "$dir/audio" pulseaudio
. <("$root/scripts/audio-server.sh" env "$dir/audio")
export XDG_CONFIG_HOME="$dir/config"
bash "$root/app/window/tests/commands_gui.sh" "$root/build/bin/record" "$dir"
cp "$dir/loopback.png" "$root/docs/loopback.png"
echo "screenshot: docs/loopback.png"
