#!/usr/bin/env bash
# audio-server.sh on the kind $RECORD_AUDIO_SERVER names: a second start reuses the server,
# stop, kill and freeze touch only the folder they are given, and a killed server comes back.
#   audio_server_test.sh WORK_DIR   (short: a socket path has at most 108 bytes)
set -euo pipefail

script=$(cd "$(dirname "$0")/.." && pwd)/audio-server.sh
work=${1:?usage: $0 WORK_DIR}
kind=${RECORD_AUDIO_SERVER:-pulseaudio}
a=$work/a
b=$work/b
cleanup() { "$script" stop "$a" || true; "$script" stop "$b" || true; }
trap cleanup EXIT
mkdir -p "$work"
cleanup

failures=0
check() {  # check WHAT COMMAND...
  local what=$1
  shift
  if "$@"; then echo "ok   $what"; else echo "FAIL $what"; failures=$((failures + 1)); fi
}
answers() { (. <("$script" env "$1") && timeout 5 pactl info >/dev/null 2>&1); }
state() { ps -o stat= -p "$1" | cut -c1; }

"$script" start "$a" "$kind"
"$script" start "$b" "$kind"
pid_a=$("$script" pid "$a")
pid_b=$("$script" pid "$b")
check "$kind answers in each folder" eval 'answers "$a" && answers "$b"'

"$script" start "$a" "$kind"
check "a second start reuses the running server" test "$("$script" pid "$a")" = "$pid_a"
other=pulseaudio
[ "$kind" = pulseaudio ] && other=pipewire
check "a start of another kind in a busy folder is refused" \
  eval '! "$script" start "$a" "$other" 2>/dev/null && [ "$("$script" pid "$a")" = "$pid_a" ]'

"$script" freeze "$b"
check "freeze stops that folder's daemon only" \
  eval '[ "$(state "$pid_b")" = T ] && [ "$(state "$pid_a")" != T ]'
"$script" thaw "$b"
check "thaw lets it run again" eval '[ "$(state "$pid_b")" != T ] && answers "$b"'

"$script" kill "$b"
check "kill ends that folder's daemon only" eval '! answers "$b" && answers "$a"'
"$script" start "$b"
check "start after a kill brings a new server of the same kind" \
  eval '[ "$("$script" pid "$b")" != "$pid_b" ] && answers "$b" && [ "$(cat "$b/kind")" = "$kind" ]'

"$script" stop "$b"
check "stop ends that folder's server only" eval '! answers "$b" && answers "$a"'
check "stop leaves no process of the folder behind" \
  eval '! grep -qsxF "XDG_RUNTIME_DIR=$b" <(cat /proc/[0-9]*/environ 2>/dev/null | tr "\\0" "\\n")'

[ "$failures" -eq 0 ]
