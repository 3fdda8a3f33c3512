#!/usr/bin/env bash
# In a real X window ($DISPLAY): type a value in the entry, then start a command from the
# keyboard (the button's Alt mnemonic, then the menu item's shortcut) with the focus left in
# the entry; each command must read the value typed.
# Usage: keyboard_gui.sh FIXTURE_PROGRAM PANEL_FILE LOG_FILE
set -uo pipefail
[ -n "${DISPLAY:-}" ] || { echo "FAIL: DISPLAY is not set: run under Xvfb" >&2; exit 1; }
log=$3
mkdir -p "$(dirname "$log")"
"$1" "$2" >"$log" 2>&1 &
pid=$!
trap 'kill "$pid" 2>/dev/null' EXIT
fail() { echo "FAIL: $*" >&2; sed 's/^/    fixture: /' "$log" >&2; exit 1; }

window=$(timeout 15 xdotool search --sync --onlyvisible --pid "$pid" --name '^Test panel$' | head -1)
[ -n "$window" ] || fail "no window"
for _ in $(seq 50); do grep -q '^entry at' "$log" && break; sleep 0.1; done
read -r _ _ x y < <(grep '^entry at' "$log")
xdotool windowfocus --sync "$window"

type_value() {
  xdotool mousemove --window "$window" "$x" "$y" click 1
  xdotool key ctrl+a
  xdotool type --delay 20 "$1"
  sleep 0.2
}
wait_line() {
  for _ in $(seq 50); do grep -q "$1" "$log" && return 0; sleep 0.1; done
  fail "expected \"$1\""
}

type_value 2345
xdotool key alt+g
wait_line '^button read'
grep -q '^button read 2345$' "$log" || fail "Alt+G read $(grep '^button read' "$log")"

type_value 4321.5
xdotool key ctrl+g
wait_line '^menu read'
grep -q '^menu read 4321.5$' "$log" || fail "Ctrl+G read $(grep '^menu read' "$log")"

for _ in $(seq 50); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
wait "$pid"
code=$?
trap - EXIT
[ "$code" -eq 0 ] || fail "exit code $code"
echo "ok: Alt+G and Ctrl+G read the values typed (2345, 4321.5)"
