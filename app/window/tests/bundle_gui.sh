#!/usr/bin/env bash
# Saved measurements as a user keeps them, in a real X window ($DISPLAY) on the loopback server
# ($XDG_RUNTIME_DIR): a loopback, Ctrl+S into a folder, File > Use as reference, another
# loopback with the reference drawn (screenshot), Ctrl+O of the saved folder and of one that is
# not a measurement, Clear reference, and "record PATH".
# A measurement opened again is saved again and compared file by file with the first save.
# Usage: bundle_gui.sh RECORD_EXECUTABLE ARTIFACT_DIR
set -uo pipefail
. "$(dirname "$0")/../../test_support/gui_session.sh"

record=$(realpath "$1")
artifacts=$(realpath -m "$2/bundle-gui")
rm -rf "$artifacts"
mkdir -p "$artifacts"
# Settings (the last folder) of this test only.
export XDG_CONFIG_HOME="$artifacts/config"

# dialog_choose TITLE_REGEX FOLDER: types FOLDER into the folder dialog with that title.
dialog_choose() {
  local dialog
  dialog=$(gui_find "$1")
  [ -n "$dialog" ] || gui_fail "no dialog \"$1\" appeared"
  xdotool windowfocus --sync "$dialog"
  sleep 0.3
  xdotool key ctrl+a
  xdotool type --delay 5 "$2"
  xdotool key Return
  gui_gone "$1" || {
    import -window root "$artifacts/dialog-stuck.png"
    gui_fail "the dialog \"$1\" did not close after choosing $2 (see dialog-stuck.png)"
  }
  xdotool windowfocus --sync "$main_window"
}

# saved FOLDER: waits up to 5 s for the bundle to appear there (it is renamed into place whole).
saved() {
  for _ in $(seq 50); do
    [ -f "$1/measurement.json" ] && return 0
    sleep 0.1
  done
  import -window root "$artifacts/not-saved.png"
  gui_fail "nothing was saved in $1 (see not-saved.png)"
}

# same_measurement A B: the two bundles hold the same samples, tables and readouts.
same_measurement() {
  local f
  for f in capture.wav tone.wav spectrum.csv waveform.csv; do
    cmp -s "$1/$f" "$2/$f" || gui_fail "$f of $2 differs from $1"
  done
  # The JSON, with the time it was measured, but without the checksum of the panel's picture,
  # whose status line says where the measurement came from.
  diff <(grep -v '"panel.png": "[0-9a-f]\{64\}"' "$1/measurement.json") \
       <(grep -v '"panel.png": "[0-9a-f]\{64\}"' "$2/measurement.json") >&2 ||
    gui_fail "measurement.json of $2 differs from $1 beyond its picture"
}

# reference_pixels PNG: dark grey pixels inside the spectrum's plotting area (lower left), where
# the red spectrum, the blue cursor and markers, the light grid, the white ground and the black
# axis line (which a taller panel brings into the crop) hold none.
reference_pixels() {
  local w h
  read -r w h < <(identify -format '%w %h' "$1")
  convert "$1" -crop "$((w * 64 / 100))x$((h * 25 / 100))+$((w * 8 / 100))+$((h * 54 / 100))" \
    +repage -depth 8 txt:- |
    awk -F'[(),]' 'function abs(v) { return v < 0 ? -v : v }
      NR > 1 && $3 >= 40 && $3 < 150 && abs($3 - $4) < 16 && abs($4 - $5) < 16 { n++ } END { print n + 0 }'
}
cursor_at_most=100
reference_at_least=1000

gui_session_start "$record" "$artifacts/record.log"

# A loopback of the default tone, saved with Ctrl+S into an empty folder.
xdotool key alt+l
sleep 2
mkdir -p "$artifacts/first"
xdotool key ctrl+s
dialog_choose '^Save measurement' "$artifacts/first"
saved "$artifacts/first"
for f in capture.wav tone.wav spectrum.csv waveform.csv panel.png measurement.json; do
  [ -s "$artifacts/first/$f" ] || gui_fail "Ctrl+S wrote no $f"
done
panel_size=$(identify -format '%wx%h' "$artifacts/first/panel.png") || gui_fail "panel.png does not open"
eval "$(xdotool getwindowgeometry --shell "$main_window")"
[ "$panel_size" = "${WIDTH}x${HEIGHT}" ] ||
  gui_fail "panel.png is $panel_size, the panel ${WIDTH}x${HEIGHT}"
ls "$artifacts" | grep -q '^\.' && gui_fail "a temporary folder was left beside the saved one"

# File > Use as reference, then a loopback at another tone: the reference stays drawn.
import -window "$main_window" "$artifacts/before-reference.png" || gui_fail "no screenshot"
[ "$(reference_pixels "$artifacts/before-reference.png")" -le "$cursor_at_most" ] ||
  gui_fail "a reference was drawn before one was chosen"
xdotool key alt+f
sleep 0.3
xdotool key r
sleep 0.5
xdotool key alt+t ctrl+a
xdotool type "3000"
xdotool key alt+l
sleep 2
import -window "$main_window" "$artifacts/reference.png" || gui_fail "no screenshot"
echo "screenshot: $artifacts/reference.png"
drawn=$(reference_pixels "$artifacts/reference.png")
[ "$drawn" -ge "$reference_at_least" ] || gui_fail "the reference trace is not visible after the next loopback ($drawn pixels)"

# Ctrl+O of the first folder shows it again; saved again, it is the same measurement.
xdotool key ctrl+o
dialog_choose '^Open saved measurement' "$artifacts/first"
sleep 0.5
import -window "$main_window" "$artifacts/opened.png" || gui_fail "no screenshot"
echo "screenshot: $artifacts/opened.png"
mkdir -p "$artifacts/reopened"
xdotool key ctrl+s
dialog_choose '^Save measurement' "$artifacts/reopened"
saved "$artifacts/reopened"
same_measurement "$artifacts/first" "$artifacts/reopened"

# Ctrl+O of a folder that is no saved measurement changes nothing that is shown.
mkdir -p "$artifacts/not-a-measurement"
echo "notes" >"$artifacts/not-a-measurement/notes.txt"
xdotool key ctrl+o
dialog_choose '^Open saved measurement' "$artifacts/not-a-measurement"
sleep 0.5
import -window "$main_window" "$artifacts/bad-open.png" || gui_fail "no screenshot"
echo "screenshot: $artifacts/bad-open.png"
mkdir -p "$artifacts/after-bad-open"
xdotool key ctrl+s
dialog_choose '^Save measurement' "$artifacts/after-bad-open"
saved "$artifacts/after-bad-open"
same_measurement "$artifacts/first" "$artifacts/after-bad-open"

# File > Clear reference removes the trace.
xdotool key alt+f
sleep 0.3
xdotool key c
sleep 0.5
import -window "$main_window" "$artifacts/cleared.png" || gui_fail "no screenshot"
[ "$(reference_pixels "$artifacts/cleared.png")" -le "$cursor_at_most" ] || gui_fail "Clear reference left the trace"
gui_quit

# "record PATH" opens a saved measurement at start, with no about panel in front of it (a
# plain start shows one: the session start checks that).
gui_log=$artifacts/record-path.log
"$record" "$artifacts/first" >"$gui_log" 2>&1 &
record_pid=$!
trap 'kill "$record_pid" 2>/dev/null' EXIT
main_window=$(gui_find '^Sound Card Analyser$')
[ -n "$main_window" ] || gui_fail "no main panel window appeared for record PATH"
sleep 1.5  # the about panel, were it shown, comes right after the main one
if xdotool search --all --onlyvisible --pid "$record_pid" --name '^About ' >/dev/null 2>&1; then
  gui_fail "record PATH showed the about panel in front of the measurement"
fi
xdotool windowfocus --sync "$main_window"
# A folder that does not exist yet, typed into the dialog.
xdotool key ctrl+s
dialog_choose '^Save measurement' "$artifacts/from-command-line"
saved "$artifacts/from-command-line"
same_measurement "$artifacts/first" "$artifacts/from-command-line"
gui_quit

# A folder that is no saved measurement: one line on stderr, exit code 2, no window.
"$record" "$artifacts/no-such-folder" >"$artifacts/bad-path.out" 2>"$artifacts/bad-path.err"
code=$?
[ "$code" -eq 2 ] || { cat "$artifacts/bad-path.err" >&2; echo "FAIL: record BADPATH exited $code, not 2" >&2; exit 1; }
grep -q "the folder does not exist" "$artifacts/bad-path.err" ||
  { cat "$artifacts/bad-path.err" >&2; echo "FAIL: record BADPATH did not say why" >&2; exit 1; }

echo "ok: Ctrl+S, Use as reference ($drawn reference pixels), Ctrl+O, Clear reference and record PATH in a real window"
