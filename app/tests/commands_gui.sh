#!/usr/bin/env bash
# A loopback measurement as a user makes it, in a real X window ($DISPLAY) on the loopback
# server ($XDG_RUNTIME_DIR): Alt+L, a click on the spectrum's peak, a screenshot,
# Ctrl+Q and exit code 0.
# Usage: commands_gui.sh RECORD_EXECUTABLE ARTIFACT_DIR [COPY_SCREENSHOT_TO]
set -uo pipefail

record=$1
artifacts=$2
copy_to=${3:-}
[ -n "${DISPLAY:-}" ] || { echo "commands_gui: DISPLAY is not set: run under Xvfb" >&2; exit 1; }
mkdir -p "$artifacts"
log="$artifacts/record-loopback.log"

"$record" >"$log" 2>&1 &
pid=$!
trap 'kill "$pid" 2>/dev/null' EXIT

fail() {
  echo "FAIL: $*" >&2
  sed 's/^/    record: /' "$log" >&2
  exit 1
}
find() {
  timeout 15 xdotool search --all --sync --onlyvisible --pid "$pid" --name "$1" 2>/dev/null | head -1
}

main=$(find '^Sound Card Analyser$')
[ -n "$main" ] || fail "no main panel window appeared"
about=$(find '^About ')
[ -n "$about" ] || fail "the about panel was not shown at start"
xdotool windowfocus --sync "$about"
xdotool key Escape

xdotool windowfocus --sync "$main"
sleep 0.3
xdotool key alt+l
sleep 2  # the loopback lasts about half a second; the plots follow at once

# The user clicks on the peak: the highest red point of the spectrum graph (lower left).
eval "$(xdotool getwindowgeometry --shell "$main")"
import -window "$main" "$artifacts/loopback-before-cursor.png" || fail "no screenshot"
top=$((HEIGHT / 2))
peak=$(convert "$artifacts/loopback-before-cursor.png" -crop "$((WIDTH * 3 / 4))x$((HEIGHT - top))+0+$top" \
  +repage txt:- | awk -F: 'NR > 1 && /#FF0000/ {
    split($1, p, ","); if (x == "" || p[2] < y) { x = p[1]; y = p[2] } } END { if (x != "") print x, y }')
[ -n "$peak" ] || fail "no spectrum drawn after Alt+L"
read -r px py <<<"$peak"
xdotool mousemove --window "$main" "$px" $((py + top)) click 1
sleep 0.3

import -window "$main" "$artifacts/loopback.png" || fail "no screenshot"
echo "screenshot: $artifacts/loopback.png"
if [ -n "$copy_to" ]; then
  mkdir -p "$(dirname "$copy_to")"
  cp "$artifacts/loopback.png" "$copy_to"
fi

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
echo "ok: loopback in a real window, Ctrl+Q ended with exit code 0"
