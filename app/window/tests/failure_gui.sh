#!/usr/bin/env bash
# Failed measurements in a real X window ($DISPLAY), as a user meets them:
#  1. no audio server at all: Alt+C and Alt+L leave both graphs marked as a failed measurement;
#  2. a server killed 80 ms into a capture: the loopback's tone shown before does not come
#     back as the new capture (the waveform is flat), and the graphs are marked.
# The status line's words are checked in process (commands_nodevice_tests); here the marks.
# Usage: failure_gui.sh RECORD_EXECUTABLE ARTIFACT_DIR AUDIO_SERVER_SCRIPT NO_DEVICE_CONF
set -uo pipefail
. "$(dirname "$0")/../../test_support/gui_session.sh"

record=$1
artifacts=$2
server=$3
no_device=$4
mkdir -p "$artifacts"

expect_marked() {  # SHOT WHAT
  local top bottom
  top=$(gui_mark_pixels "$1" top)
  bottom=$(gui_mark_pixels "$1" bottom)
  [ "$top" -gt 300 ] && [ "$bottom" -gt 300 ] ||
    gui_fail "$2: the graphs are not marked as failed ($top and $bottom banner pixels)"
}

# ---- 1. No server ---------------------------------------------------------------------------
none=$(mktemp -d "$artifacts/no-server.XXXXXX")
chmod 700 "$none"
(
  export XDG_RUNTIME_DIR=$none ALSA_CONFIG_PATH=$no_device
  gui_session_start "$record" "$artifacts/record-no-server.log"
  shot=$(gui_shot no-server-before)
  [ "$(gui_mark_pixels "$shot" top)" -lt 50 ] || gui_fail "a mark before any measurement"
  for key in alt+c alt+l; do
    xdotool key "$key"
    sleep 2
    shot=$(gui_shot "no-server-$key")
    expect_marked "$shot" "no server, $key"
  done
  gui_quit
) || exit 1
rm -rf "$none"

# ---- 2. A server killed during a capture ----------------------------------------------------
dir=$(mktemp -d /tmp/record-kill-test.XXXXXX)
stop_server() { "$server" stop "$dir" >/dev/null 2>&1 || true; rm -rf "$dir"; }
trap 'kill "${record_pid:-0}" 2>/dev/null; stop_server' EXIT
"$server" start "$dir" >/dev/null || gui_fail "the test's own audio server did not start"
if env_lines=$("$server" env "$dir" 2>/dev/null); then
  eval "$env_lines"
else  # a script without "env": the server is reached through its runtime folder alone
  unset ALSA_CONFIG_PATH PULSE_SERVER
  export XDG_RUNTIME_DIR=$dir
fi

# Ends the daemon of this runtime folder only, as a crash would.
kill_server() {
  "$server" kill "$dir" >/dev/null 2>&1 && return 0
  local pid
  pid=$(cat "$dir/pulse/pid" 2>/dev/null) && [ -n "$pid" ] && kill -9 "$pid"
}

gui_session_start "$record" "$artifacts/record-kill.log"
trap 'kill "$record_pid" 2>/dev/null; stop_server' EXIT
xdotool key alt+l
sleep 2
shot=$(gui_shot kill-before)
rows=$(gui_red_rows "$shot" top)
[ "$rows" -gt 50 ] || gui_fail "the loopback before the kill showed no tone ($rows rows)"

xdotool key alt+c
sleep 0.08
kill_server || gui_fail "could not kill the test's audio server"
# The capture gives up within twice its length and a second; the status follows at once.
# Each graph reaches the screen in its own flush, so a shot may hold one mark and not yet the
# other: wait for both.
for _ in $(seq 20); do
  sleep 0.5
  shot=$(gui_shot kill-during-capture)
  [ "$(gui_mark_pixels "$shot" top)" -gt 300 ] && [ "$(gui_mark_pixels "$shot" bottom)" -gt 300 ] &&
    break
done
expect_marked "$shot" "server killed during a capture"
rows=$(gui_red_rows "$shot" top)
[ "$rows" -le 3 ] || gui_fail "after the killed capture the waveform still shows a signal ($rows rows): old samples shown as new"

gui_quit
stop_server  # gui_quit has dropped the exit trap
echo "ok: with no server and with a server killed mid-capture the graphs are marked as failed, no old samples shown"
