#!/usr/bin/env bash
# Installs what is missing, builds (also the sanitizer build of the analysis layer), starts a
# private loopback audio server and a virtual display, runs every test through CTest, and stops
# what it started. Exit code 0 only when every test passed.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"

"$root/scripts/build.sh"
jobs=$(nproc)
[ "$jobs" -gt 8 ] && jobs=8
cmake -S . -B build-asan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DRECORD_SANITIZE=ON \
  -DRECORD_ANALYSIS_ONLY=ON >/dev/null
cmake --build build-asan -j "$jobs"

audio_dir=$(mktemp -d /tmp/record-test-audio.XXXXXX)
xvfb_pid=
cleanup() {
  "$root/scripts/audio-server.sh" stop "$audio_dir" || true
  [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null || true
  rm -rf "$audio_dir"
}
trap cleanup EXIT

# Clients find the private server by its runtime folder alone.
unset PULSE_SERVER PULSE_RUNTIME_PATH
"$root/scripts/audio-server.sh" start "$audio_dir"
export XDG_RUNTIME_DIR="$audio_dir"

# The first free display number from 90 up.
n=90
while [ -e "/tmp/.X$n-lock" ] || [ -e "/tmp/.X11-unix/X$n" ]; do n=$((n + 1)); done
Xvfb ":$n" -screen 0 1280x1024x24 -nolisten tcp >/dev/null 2>&1 &
xvfb_pid=$!
for _ in $(seq 100); do
  [ -e "/tmp/.X11-unix/X$n" ] && break
  sleep 0.1
done
[ -e "/tmp/.X11-unix/X$n" ] || { echo "test: Xvfb did not start on :$n" >&2; exit 1; }
export DISPLAY=":$n"

status=0
ctest --test-dir build-asan --output-on-failure || status=1
ctest --test-dir build --output-on-failure || status=1
exit $status
