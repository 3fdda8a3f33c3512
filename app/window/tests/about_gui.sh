#!/usr/bin/env bash
# In a real X window ($DISPLAY) on the loopback server ($XDG_RUNTIME_DIR): `record FOLDER` shows
# the saved measurement without the about panel in front of it (a plain start shows it: the
# session start checks that).
# Usage: about_gui.sh RECORD_EXECUTABLE ARTIFACT_DIR
set -uo pipefail
. "$(dirname "$0")/../../test_support/gui_session.sh"

record=$1
artifacts=$2
rm -rf "$artifacts"
mkdir -p "$artifacts"
gui_log=$artifacts/record-folder.log
"$record" measure --loopback 1000 --save "$artifacts/saved" >"$artifacts/measure.log" 2>&1 ||
  gui_fail "record measure --save failed: $(cat "$artifacts/measure.log")"

export XDG_CONFIG_HOME=$artifacts/config
"$record" "$artifacts/saved" >"$gui_log" 2>&1 &
record_pid=$!
trap 'kill "$record_pid" 2>/dev/null' EXIT
main_window=$(gui_find '^Sound Card Analyser$')
[ -n "$main_window" ] || gui_fail "no main panel window appeared for record FOLDER"
sleep 1.5  # the about panel, were it shown, comes right after the main one
if xdotool search --all --onlyvisible --pid "$record_pid" --name '^About ' >/dev/null 2>&1; then
  gui_fail "record FOLDER showed the about panel in front of the measurement"
fi
xdotool windowfocus --sync "$main_window"
gui_quit
echo "ok: record FOLDER showed the measurement without the about panel"
