#!/usr/bin/env bash
# The built program in a real X window (the display in $DISPLAY): hide the about panel with
# Esc, keep a screenshot of the main panel, open help with F1, quit with Ctrl+Q, exit code 0.
# With "measure" it also presses Alt+C and Alt+L (capture, then loopback: needs the audio
# server) and keeps a screenshot that must differ from the empty panel's.
# Usage: shell_gui.sh RECORD_EXECUTABLE ARTIFACT_DIR [measure]
set -uo pipefail

record=$1
artifacts=$2
measure=${3:-}
[ -n "${DISPLAY:-}" ] || { echo "shell_gui: DISPLAY is not set: run under Xvfb" >&2; exit 1; }
mkdir -p "$artifacts"
log="$artifacts/record-gui.log"

"$record" >"$log" 2>&1 &
pid=$!
trap 'kill "$pid" 2>/dev/null' EXIT

fail() {
  echo "FAIL: $*" >&2
  sed 's/^/    record: /' "$log" >&2
  exit 1
}

# find NAME_REGEX: the visible window of our process with that title, within 15 s.
find() {
  timeout 15 xdotool search --all --sync --onlyvisible --pid "$pid" --name "$1" 2>/dev/null | head -1
}
# gone NAME_REGEX: true once no visible window of ours has that title (within 5 s).
gone() {
  for _ in $(seq 50); do
    xdotool search --all --onlyvisible --pid "$pid" --name "$1" >/dev/null 2>&1 || return 0
    sleep 0.1
  done
  return 1
}

main=$(find '^Sound Card Analyser$')
[ -n "$main" ] || fail "no main panel window appeared"
about=$(find '^About ')
[ -n "$about" ] || fail "the about panel was not shown at start"

xdotool windowfocus --sync "$about"
xdotool key Escape
gone '^About ' || fail "Esc did not hide the about panel"

xdotool windowfocus --sync "$main"
sleep 0.3  # let the exposed area repaint
import -window "$main" "$artifacts/main-panel.png" || fail "no screenshot"
echo "screenshot: $artifacts/main-panel.png"

if [ "$measure" = measure ]; then
  xdotool key alt+c
  sleep 2
  xdotool key alt+l
  sleep 3  # the loopback lasts about 0.4 s; device opening adds to it
  import -window "$main" "$artifacts/main-panel-loopback.png" || fail "no screenshot"
  echo "screenshot: $artifacts/main-panel-loopback.png"
  changed=$(compare -metric AE "$artifacts/main-panel.png" "$artifacts/main-panel-loopback.png" \
    null: 2>&1 || true)
  [ "${changed%% *}" != 0 ] || fail "Alt+C and Alt+L drew nothing"
  echo "ok: Alt+C and Alt+L changed $changed pixels"
fi

xdotool key F1
help=$(find '^How to use')
[ -n "$help" ] || fail "F1 did not show the help panel"
import -window root "$artifacts/help-panel.png" || true

xdotool key ctrl+q
for _ in $(seq 100); do
  kill -0 "$pid" 2>/dev/null || break
  sleep 0.1
done
kill -0 "$pid" 2>/dev/null && fail "Ctrl+Q did not end the program within 10 s"
wait "$pid"
code=$?
trap - EXIT
[ "$code" -eq 0 ] || fail "exit code $code after Ctrl+Q"
echo "ok: F1 showed help, Ctrl+Q ended with exit code 0"
