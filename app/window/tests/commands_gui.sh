#!/usr/bin/env bash
# Measurements as a user makes them, in a real X window ($DISPLAY) on the loopback server
# ($XDG_RUNTIME_DIR): Alt+C, then Alt+L, a click on the spectrum's peak, a screenshot, Ctrl+Q
# and exit code 0.
# The last screenshot stays in ARTIFACT_DIR (the build folder); the README's picture is made
# from it by a script, never by this test.
# Usage: commands_gui.sh RECORD_EXECUTABLE ARTIFACT_DIR
set -uo pipefail
. "$(dirname "$0")/../../test_support/gui_session.sh"

artifacts=$2
gui_session_start "$1" "$artifacts/record-measure.log"
import -window "$main_window" "$artifacts/before-measure.png" || gui_fail "no screenshot"

xdotool key alt+c
sleep 1.5  # a capture lasts about 0.2 s; the plots follow at once
import -window "$main_window" "$artifacts/capture.png" || gui_fail "no screenshot"
changed=$(compare -metric AE "$artifacts/before-measure.png" "$artifacts/capture.png" null: 2>&1 || true)
[ "${changed%% *}" != 0 ] || gui_fail "Alt+C drew nothing"

xdotool key alt+l
sleep 2  # the loopback lasts about 0.4 s

# The user clicks on the peak: the highest red point of the spectrum graph (lower left).
eval "$(xdotool getwindowgeometry --shell "$main_window")"
import -window "$main_window" "$artifacts/loopback-before-cursor.png" || gui_fail "no screenshot"
top=$((HEIGHT / 2))
peak=$(convert "$artifacts/loopback-before-cursor.png" -crop "$((WIDTH * 3 / 4))x$((HEIGHT - top))+0+$top" \
  +repage txt:- | awk -F: 'NR > 1 && /#FF0000/ {
    split($1, p, ","); if (x == "" || p[2] < y) { x = p[1]; y = p[2] } } END { if (x != "") print x, y }')
[ -n "$peak" ] || gui_fail "no spectrum drawn after Alt+L"
read -r px py <<<"$peak"
xdotool mousemove --window "$main_window" "$px" $((py + top)) click 1
sleep 0.3

import -window "$main_window" "$artifacts/loopback.png" || gui_fail "no screenshot"
echo "screenshot: $artifacts/loopback.png"

gui_quit
echo "ok: Alt+C and Alt+L measured in a real window, Ctrl+Q ended with exit code 0"
