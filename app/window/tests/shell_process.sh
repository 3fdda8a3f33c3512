#!/usr/bin/env bash
# The record executable as a process: exit codes and messages when it cannot start.
# Usage: shell_process.sh RECORD_EXECUTABLE SCRATCH_DIR
set -uo pipefail

record=$1
scratch=$2
bin=$(dirname "$record")
failures=0

rm -rf "$scratch"
mkdir -p "$scratch/runtime"
chmod 700 "$scratch/runtime"
export XDG_RUNTIME_DIR="$scratch/runtime"  # keeps Qt's note about it off stderr

# check NAME EXPECTED_CODE STDERR_TEXT COMMAND...: runs COMMAND (20 s at most) and compares.
check() {
  local name=$1 expected=$2 text=$3
  shift 3
  local err="$scratch/stderr"
  timeout 20 "$@" >/dev/null 2>"$err"
  local code=$?
  local lines
  lines=$(wc -l <"$err")
  if [ "$code" -ne "$expected" ] || ! grep -q -- "$text" "$err" || [ "$lines" -ne 1 ]; then
    echo "FAIL: $name: exit code $code (expected $expected), $lines line(s) on stderr:" >&2
    sed 's/^/    /' "$err" >&2
    failures=$((failures + 1))
  else
    echo "ok: $name: exit code $code; $(cat "$err")"
  fi
}

# A copy of the bin folder without one panel file; run from inside it so that the working
# folder cannot supply the file either.
copy_without() {
  local dir="$scratch/without-$1"
  mkdir -p "$dir"
  cp "$record" "$dir/"
  for f in Record.uir help.uir about.uir; do
    [ "$f" = "$1" ] || cp "$bin/$f" "$dir/"
  done
  echo "$dir"
}

for missing in about.uir help.uir Record.uir; do
  dir=$(copy_without "$missing")
  check "missing $missing" 255 "$missing" \
    env -C "$dir" QT_QPA_PLATFORM=offscreen "$dir/$(basename "$record")"
done

check "no display at all" 255 "DISPLAY is not set" \
  env -u DISPLAY -u QT_QPA_PLATFORM -u WAYLAND_DISPLAY "$record"

# A display number nobody serves: no socket file here, and no abstract socket on this network
# (a server in another mount namespace shows only that).
n=987
while [ -e "/tmp/.X11-unix/X$n" ] || grep -q " @/tmp/.X11-unix/X$n\$" /proc/net/unix; do
  n=$((n + 1))
done
check "a display that does not answer" 255 "cannot open display" \
  env -u QT_QPA_PLATFORM DISPLAY=":$n" "$record"
check "the X11 plugin asked for by name" 255 "cannot open display" \
  env QT_QPA_PLATFORM=xcb DISPLAY=":$n" "$record"

# answers NAME TEXT ARG: answered on stdout with exit code 0, without a display or the window
# (never taken for a folder to open).
answers() {
  local out="$scratch/stdout" err="$scratch/stderr"
  timeout 20 env -u DISPLAY -u WAYLAND_DISPLAY QT_QPA_PLATFORM=offscreen "$record" "$3" \
    >"$out" 2>"$err"
  local code=$?
  if [ "$code" -ne 0 ] || ! grep -q -- "$2" "$out" || [ -s "$err" ]; then
    echo "FAIL: $1: exit code $code, stdout: $(head -c 300 "$out"), stderr: $(head -c 300 "$err")" >&2
    failures=$((failures + 1))
  else
    echo "ok: $1: $(head -n 1 "$out")"
  fi
}
for arg in --help -h; do answers "$arg" "Usage: record \[FOLDER\]" "$arg"; done
for arg in --version -v; do answers "$arg" "^record [0-9]" "$arg"; done

exit $((failures > 0))
