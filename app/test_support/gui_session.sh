# Sourced by the real-window tests: start the built program on $DISPLAY, find its windows,
# and end it with Ctrl+Q. Sets record_pid and main_window.
# Usage: gui_session_start RECORD_EXECUTABLE LOG_FILE

gui_session_start() {
  [ -n "${DISPLAY:-}" ] || { echo "FAIL: DISPLAY is not set: run under Xvfb" >&2; exit 1; }
  gui_log=$2
  mkdir -p "$(dirname "$gui_log")"
  # Settings of the run's own, beside its log: never the user's remembered devices.
  export XDG_CONFIG_HOME
  XDG_CONFIG_HOME="$(cd "$(dirname "$gui_log")" && pwd)/config"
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

# gui_crop PNG top|bottom: the crop geometry of the graphs' column (left 3/4) in the upper or
# lower half of the window.
gui_crop() {
  local w h
  read -r w h < <(identify -format '%w %h\n' "$1")
  if [ "$2" = top ]; then echo "$((w * 3 / 4))x$((h / 2))+0+0"; else echo "$((w * 3 / 4))x$((h / 2))+0+$((h / 2))"; fi
}

# gui_only PNG top|bottom COLOUR FUZZ: that region with COLOUR white and the rest black.
gui_only() {
  convert "$1" -crop "$(gui_crop "$1" "$2")" +repage -alpha off -fuzz "$4" \
    -fill black +opaque "$3" -fill white -opaque "$3" "${@:5}"
}

# gui_region PNG top|bottom: "x y" of the red plot line's pixels, in window coordinates.
gui_region() {
  local top=0
  [ "$2" = top ] || top=$(( $(identify -format '%h' "$1") / 2 ))
  gui_only "$1" "$2" '#FF0000' 0 txt:- |
    awk -v top="$top" -F'[:,() ]+' 'NR > 1 && $3 > 0 { print $1, $2 + top }'
}

# gui_peak_x PNG: x of the highest point of the red spectrum line (lower half).
gui_peak_x() {
  gui_region "$1" bottom | awk '{ if (x == "" || $2 < y) { x = $1; y = $2 } } END { print x }'
}

# gui_mark_pixels PNG top|bottom: pixels of the failure banner's dark red (not the plots' red).
gui_mark_pixels() {
  gui_only "$1" "$2" 'rgb(200,59,59)' 12% -format '%[fx:round(mean*w*h)]' info:
}

# gui_red_rows PNG top|bottom: how many pixel rows the red plot line covers (a flat line: 1 or 2).
gui_red_rows() {
  gui_region "$1" "$2" | awk '{ rows[$2] = 1 } END { print length(rows) }'
}
