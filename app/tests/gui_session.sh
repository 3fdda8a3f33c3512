# Sourced by the real-window tests: start the built program on $DISPLAY, find its windows,
# and end it with Ctrl+Q. Sets record_pid and main_window.
# Usage: gui_session_start RECORD_EXECUTABLE LOG_FILE

gui_session_start() {
  [ -n "${DISPLAY:-}" ] || { echo "FAIL: DISPLAY is not set: run under Xvfb" >&2; exit 1; }
  gui_log=$2
  mkdir -p "$(dirname "$gui_log")"
  "$1" >"$gui_log" 2>&1 &
  record_pid=$!
  trap 'kill "$record_pid" 2>/dev/null' EXIT

  main_window=$(gui_find '^Sound Card Analyser$')
  [ -n "$main_window" ] || gui_fail "no main panel window appeared"
  local about
  about=$(gui_find '^About ')
  [ -n "$about" ] || gui_fail "the about panel was not shown at start"
  # Esc closes the about panel as its close box would; Xvfb has no window manager to draw one.
  xdotool windowfocus --sync "$about"
  xdotool key Escape
  gui_gone '^About ' || gui_fail "Esc did not hide the about panel"
  xdotool windowfocus --sync "$main_window"
  sleep 0.3  # let the exposed area repaint
}

gui_fail() {
  echo "FAIL: $*" >&2
  sed 's/^/    record: /' "$gui_log" >&2
  exit 1
}

# gui_find NAME_REGEX: the visible window of our process with that title, within 15 s.
gui_find() {
  timeout 15 xdotool search --all --sync --onlyvisible --pid "$record_pid" --name "$1" 2>/dev/null | head -1
}

# gui_gone NAME_REGEX: true once no visible window of ours has that title (within 5 s).
gui_gone() {
  for _ in $(seq 50); do
    xdotool search --all --onlyvisible --pid "$record_pid" --name "$1" >/dev/null 2>&1 || return 0
    sleep 0.1
  done
  return 1
}

# Ctrl+Q must end the program within 10 s with exit code 0.
gui_quit() {
  xdotool key ctrl+q
  for _ in $(seq 100); do
    kill -0 "$record_pid" 2>/dev/null || break
    sleep 0.1
  done
  kill -0 "$record_pid" 2>/dev/null && gui_fail "Ctrl+Q did not end the program within 10 s"
  wait "$record_pid"
  local code=$?
  trap - EXIT
  [ "$code" -eq 0 ] || gui_fail "exit code $code after Ctrl+Q"
}
