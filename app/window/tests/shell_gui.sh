#!/usr/bin/env bash
# The built program in a real X window (the display in $DISPLAY): hide the about panel with
# Esc, keep a screenshot of the main panel, open help with F1, quit with Ctrl+Q, exit code 0.
# Usage: shell_gui.sh RECORD_EXECUTABLE ARTIFACT_DIR
set -uo pipefail
. "$(dirname "$0")/../../test_support/gui_session.sh"

artifacts=$2
gui_session_start "$1" "$artifacts/record-gui.log"

import -window "$main_window" "$artifacts/main-panel.png" || gui_fail "no screenshot"
echo "screenshot: $artifacts/main-panel.png"

xdotool key F1
help=$(gui_find '^How to use')
[ -n "$help" ] || gui_fail "F1 did not show the help panel"
import -window root "$artifacts/help-panel.png" || true

gui_quit
echo "ok: F1 showed help, Ctrl+Q ended with exit code 0"
