#!/usr/bin/env bash
# A private sound server whose output is looped back into its input:
# what is played on the default device is recorded from the default device.
#   audio-server.sh start DIR   start it with DIR as its runtime folder (created if needed)
#   audio-server.sh stop DIR    stop the server of that runtime folder, and no other
# Clients reach it with XDG_RUNTIME_DIR=DIR.
set -euo pipefail

cmd=${1:-}
dir=${2:-}
if [ -z "$cmd" ] || [ -z "$dir" ]; then
  echo "usage: $0 start|stop RUNTIME_DIR" >&2
  exit 2
fi

case "$cmd" in
  start)
    mkdir -p "$dir"
    chmod 700 "$dir"
    export XDG_RUNTIME_DIR="$dir"
    unset PULSE_SERVER PULSE_RUNTIME_PATH
    # Its own config and state folders, so that no user's daemon settings apply.
    export HOME="$dir"
    # norewinds keeps the null sink's buffer short: without it a playback lasts seconds.
    pulseaudio --daemonize=yes --exit-idle-time=-1 -n --log-target=stderr \
      --load="module-null-sink sink_name=loop rate=44100 channels=1 norewinds=1" \
      --load=module-native-protocol-unix --load=module-always-sink 2>"$dir/server.log" || {
        echo "audio-server: pulseaudio did not start; see $dir/server.log" >&2
        exit 1
      }
    for _ in $(seq 50); do
      pactl info >/dev/null 2>&1 && break
      sleep 0.1
    done
    pactl set-default-sink loop
    pactl set-default-source loop.monitor
    ;;
  stop)
    [ -d "$dir" ] || exit 0
    XDG_RUNTIME_DIR="$dir" HOME="$dir" pulseaudio --kill 2>/dev/null || true
    ;;
  *)
    echo "usage: $0 start|stop RUNTIME_DIR" >&2
    exit 2
    ;;
esac
