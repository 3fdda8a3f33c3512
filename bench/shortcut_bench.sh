#!/usr/bin/env bash
# Runs shortcut_bench in a real window: a virtual display with a window manager, and a private
# loopback server of each kind given (default: pulseaudio pipewire), one after the other.
# Builds nothing: run after the build. RECORD_EXECUTABLE names another build's record to measure.
#   bench/shortcut_bench.sh [ROUNDS] [KIND...]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
bin=${RECORD_BIN_DIR:-$root/build/bin}
rounds=${1:-9}
shift || true
kinds=("$@")
[ ${#kinds[@]} -gt 0 ] || kinds=(pulseaudio pipewire)
[ -x "$bin/shortcut_bench" ] || { echo "no $bin/shortcut_bench: build first (needs libxtst-dev)" >&2; exit 2; }
command -v openbox >/dev/null || { echo "needs openbox, so that the window is managed as on a desktop" >&2; exit 2; }

dir=$(mktemp -d /tmp/shortcut-bench.XXXXXX)
xvfb_pid= wm_pid=
cleanup() {
  "$root/scripts/audio-server.sh" stop "$dir/audio" >/dev/null 2>&1 || true
  [ -z "$wm_pid" ] || kill "$wm_pid" 2>/dev/null || true
  [ -z "$xvfb_pid" ] || kill "$xvfb_pid" 2>/dev/null || true
  rm -rf "$dir"
}
trap cleanup EXIT

n=120
while [ -e "/tmp/.X$n-lock" ] || [ -e "/tmp/.X11-unix/X$n" ]; do n=$((n + 1)); done
Xvfb ":$n" -screen 0 1600x1200x24 -nolisten tcp >/dev/null 2>&1 &
xvfb_pid=$!
for _ in $(seq 100); do [ -e "/tmp/.X11-unix/X$n" ] && break; sleep 0.1; done
export DISPLAY=":$n"
openbox >/dev/null 2>&1 &
wm_pid=$!
sleep 0.5

for kind in "${kinds[@]}"; do
  echo "== $kind"
  "$root/scripts/audio-server.sh" start "$dir/audio" "$kind" >/dev/null
  (. <("$root/scripts/audio-server.sh" env "$dir/audio") && "$bin/shortcut_bench" "$rounds" ${RECORD_EXECUTABLE:+"$RECORD_EXECUTABLE"})
  "$root/scripts/audio-server.sh" stop "$dir/audio" >/dev/null
done
