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

# gui_shot NAME: a screenshot of the main window into $artifacts/NAME.png; prints its path.
gui_shot() {
  import -window "$main_window" "$artifacts/$1.png" || gui_fail "no screenshot $1"
  echo "$artifacts/$1.png"
}

# gui_region PNG top|bottom: the pixels of the graphs' column (left 3/4) in the upper or lower
# half of the window, as "x y r g b" lines in window coordinates.
gui_region() {
  local png=$1 half=$2 w h top
  read -r w h < <(identify -format '%w %h\n' "$png")
  if [ "$half" = top ]; then top=0; else top=$((h / 2)); fi
  convert "$png" -crop "$((w * 3 / 4))x$((h / 2))+0+$top" +repage -depth 8 txt:- |
    awk -v top="$top" -F'[:,() ]+' 'NR > 1 { print $1, $2 + top, $3, $4, $5 }'
}

# gui_peak_x PNG: x of the highest point of the red spectrum line (lower half).
gui_peak_x() {
  gui_region "$1" bottom | awk '$3 == 255 && $4 == 0 && $5 == 0 {
    if (x == "" || $2 < y) { x = $1; y = $2 } } END { print x }'
}

# gui_mark_pixels PNG top|bottom: pixels of the failure banner's dark red (not the plots' red).
gui_mark_pixels() {
  gui_region "$1" "$2" | awk '$3 > 150 && $3 < 230 && $4 < 90 && $5 < 90 { n++ } END { print n + 0 }'
}

# gui_red_rows PNG top: how many pixel rows the red waveform line covers (a flat line: 1 or 2).
gui_red_rows() {
  gui_region "$1" "$2" | awk '$3 == 255 && $4 == 0 && $5 == 0 { rows[$2] = 1 } END { print length(rows) }'
}
