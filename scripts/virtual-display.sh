#!/usr/bin/env bash
# A virtual X display (Xvfb) for the tests and the screenshot.
#
#   virtual-display.sh start DIR [N]  start Xvfb with DIR as its folder and print its DISPLAY
#                                     (":N"); without N the server takes a free number itself
#   virtual-display.sh stop DIR       end the Xvfb that start left in DIR
#
# The number is the server's own choice (-displayfd) rather than a guess from lock files: those
# show only the servers that share this /tmp, and a server in a chroot or a container on the same
# network still holds its number's socket (an abstract one), so Xvfb on that number fails. With a
# fixed N that is taken, start fails within 10 s and says so.
set -euo pipefail

say() { echo "virtual-display: $*" >&2; }

cmd=${1:-}
dir=${2:-}
[ -n "$cmd" ] && [ -n "$dir" ] || { sed -n '4,6p' "$0" | sed 's/^# \{0,1\}//' >&2; exit 2; }

# running PID: that pid is still a live Xvfb (not a pid since given to another process, nor a
# zombie that nobody has reaped).
running() {
  [ "$(cat "/proc/$1/comm" 2>/dev/null)" = Xvfb ] && [ "$(ps -o stat= -p "$1" | cut -c1)" != Z ]
}

case "$cmd" in
  start)
    fixed=${3:-}
    if [ -n "$fixed" ] && ! [[ $fixed =~ ^[0-9]+$ ]]; then
      say "not a display number: '$fixed'"
      exit 2
    fi
    mkdir -p "$dir"
    : >"$dir/display"
    # Xvfb writes the number and a newline to fd 3 once clients can connect.
    Xvfb ${fixed:+":$fixed"} -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp \
      3>"$dir/display" >"$dir/xvfb.log" 2>&1 &
    pid=$!
    echo "$pid" >"$dir/pid"
    for _ in $(seq 100); do
      n=$(cat "$dir/display")
      if [[ $n =~ ^[0-9]+$ ]] && [ "$(wc -c <"$dir/display")" -eq $((${#n} + 1)) ]; then
        echo ":$n"
        exit 0
      fi
      kill -0 "$pid" 2>/dev/null || break
      sleep 0.1
    done
    kill "$pid" 2>/dev/null || true
    tail -n 5 "$dir/xvfb.log" >&2 || true
    say "Xvfb did not start${fixed:+ on :$fixed}"
    exit 1
    ;;
  stop)
    pid=$(cat "$dir/pid" 2>/dev/null) || exit 0
    if running "$pid"; then
      kill "$pid"
      for _ in $(seq 50); do running "$pid" || break; sleep 0.1; done
      if running "$pid"; then kill -KILL "$pid" 2>/dev/null || true; fi
    fi
    rm -f "$dir/pid"
    ;;
  *)
    say "unknown command '$cmd'"
    exit 2
    ;;
esac
