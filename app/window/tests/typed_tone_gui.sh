#!/usr/bin/env bash
# In a real X window ($DISPLAY) on the loopback server ($XDG_RUNTIME_DIR): a tone typed into the
# field and played with Alt+L at once (the text still pending in the field) is the tone that
# plays, and the value written back plays the same tone again. The tone is found by where its
# peak stands on the spectrum graph. Ctrl+G then puts the cursor where a click on the peak does.
# Usage: typed_tone_gui.sh RECORD_EXECUTABLE ARTIFACT_DIR
set -uo pipefail
. "$(dirname "$0")/../../test_support/gui_session.sh"

artifacts=$2
mkdir -p "$artifacts"
gui_session_start "$1" "$artifacts/record-typed.log"

# type_and_play HZ NAME: Alt+T focuses the field, the text is replaced and Alt+L pressed at once.
type_and_play() {
  xdotool key alt+t
  xdotool key ctrl+a
  xdotool type --delay 30 "$1"
  xdotool key alt+l
  sleep 1.5  # a loopback lasts about 0.4 s
  peak_of "$2"
}
peak_of() {
  local shot x
  shot=$(gui_shot "$1")
  x=$(gui_peak_x "$shot")
  [ -n "$x" ] || gui_fail "no spectrum after $1"
  echo "$x"
}

x1000=$(type_and_play 1000 typed-1000)  # bin 46
x5000=$(type_and_play 5000 typed-5000)  # bin 232
x3000=$(type_and_play 3000 typed-3000)  # bin 139
xdotool key alt+l                       # what the field now holds: bin 139 again
sleep 1.5
xagain=$(peak_of replayed-3000)
echo "peaks at x = $x1000 (1000 Hz), $x5000 (5000 Hz), $x3000 (3000 Hz), $xagain (replayed)"

# The peaks lie on one line through the bins: 3000 Hz halfway from 1000 to 5000 Hz in bins
# ((139 - 46) / (232 - 46) = 0.5), within 3 % of that span for the line's pixel steps.
span=$((x5000 - x1000))
[ "$span" -gt 50 ] || gui_fail "typing 5000 and pressing Alt+L did not play 5000 Hz (peaks at $x1000 and $x5000)"
awk -v a="$x1000" -v b="$x5000" -v c="$x3000" 'BEGIN { f = (c - a) / (b - a); exit !(f > 0.47 && f < 0.53) }' ||
  gui_fail "the 3000 Hz tone's peak stands at $x3000, not halfway between $x1000 and $x5000"
d=$((xagain - x3000))
[ "${d#-}" -le 1 ] || gui_fail "the value written back did not play the typed tone again ($x3000, then $xagain)"

# Ctrl+G after moving the cursor away: the same picture as a click on the peak itself.
eval "$(xdotool getwindowgeometry --shell "$main_window")"
read -r px py < <(gui_region "$artifacts/replayed-3000.png" bottom |
  awk '{ if (x == "" || $2 < y) { x = $1; y = $2 } } END { print x, y }')
xdotool mousemove --window "$main_window" "$px" "$py" click 1
sleep 0.3
clicked=$(gui_shot peak-clicked)
xdotool mousemove --window "$main_window" $((WIDTH / 8)) $((HEIGHT * 3 / 4)) click 1
sleep 0.3
moved=$(gui_shot cursor-moved-away)
xdotool key ctrl+g
sleep 0.3
went=$(gui_shot peak-key)
away=$(compare -metric AE "$clicked" "$moved" null: 2>&1 || true)
[ "${away%% *}" != 0 ] || gui_fail "moving the cursor away changed nothing"
same=$(compare -metric AE "$clicked" "$went" null: 2>&1 || true)
[ "${same%% *}" = 0 ] || gui_fail "Ctrl+G left a different picture from a click on the peak ($same pixels differ)"

gui_quit
echo "ok: typed tones played with Alt+L, the written-back value replayed them, Ctrl+G went to the peak"
