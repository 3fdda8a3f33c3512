#!/usr/bin/env bash
# virtual-display.sh beside X servers this /tmp does not show: each "hidden" server runs in a
# mount namespace of its own with its own /tmp (as in a chroot or a container on the same
# network), so no lock file or socket file of it is seen here, while its abstract socket holds
# its number. A start must still give a display that answers and is ours; a fixed number that
# is taken must fail, and say so.
#   virtual_display_test.sh WORK_DIR
set -euo pipefail

script=$(cd "$(dirname "$0")/.." && pwd)/virtual-display.sh
work=${1:?usage: $0 WORK_DIR}
rm -rf "$work"
mkdir -p "$work"

command -v Xvfb >/dev/null || { echo "SKIPPED: no Xvfb (scripts/install-deps.sh --for test)"; exit 77; }
command -v xdotool >/dev/null || { echo "SKIPPED: no xdotool"; exit 77; }
if ! unshare -m --propagation private sh -c 'mount -t tmpfs tmpfs /tmp' 2>/dev/null; then
  echo "SKIPPED: no private mount namespace here (unshare -m needs root)"
  exit 77
fi

hidden=()
ours=()
cleanup() {
  local p d
  for p in "${hidden[@]}"; do kill "$p" 2>/dev/null || true; done
  for d in "${ours[@]}"; do "$script" stop "$d" || true; done
}
trap cleanup EXIT

# listening N: some server on this network listens on display N's abstract socket.
listening() { grep -q " @/tmp/.X11-unix/X$1\$" /proc/net/unix; }

# hide [N]: an X server on :N (or on the number it picks) in a private /tmp; its number in $shown.
hide() {
  local out=$work/hidden.${#hidden[@]}
  : >"$out"
  unshare -m --propagation private sh -c 'mount -t tmpfs tmpfs /tmp && exec "$@"' hide \
    Xvfb ${1:+":$1"} -displayfd 3 -screen 0 64x64x8 -nolisten tcp 3>"$out" >/dev/null 2>&1 &
  hidden+=($!)
  for _ in $(seq 100); do
    grep -q '^[0-9]*$' "$out" && [ -s "$out" ] && { shown=$(cat "$out"); return; }
    sleep 0.1
  done
  echo "FAIL could not start a hidden X server${1:+ on :$1}" >&2
  exit 1
}

failures=0
check() {  # check WHAT COMMAND...
  local what=$1
  shift
  if "$@"; then echo "ok   $what"; else echo "FAIL $what"; failures=$((failures + 1)); fi
}

# ours_on DISPLAY: that display answers with our server's screen (the hidden ones are 64x64).
ours_on() { [ "$(DISPLAY=$1 timeout 5 xdotool getdisplaygeometry 2>/dev/null)" = "1280 1024" ]; }

# The number a guess from lock files took first (when something serves it already, so be it).
if ! listening 90; then
  hide 90
  check "the hidden server on :90 leaves no lock file here" test ! -e /tmp/.X90-lock
fi
# The lowest number free on this network, taken by a hidden server: the one a server picking
# for itself would meet first.
hide
low=$shown

for n in "" 90 "$low"; do
  d=$work/ours.${#ours[@]}
  ours+=("$d")
  if [ -z "$n" ]; then
    shown=$("$script" start "$d") || shown=
    check "a start with no number gives a display that is ours ($shown)" \
      eval '[ -n "$shown" ] && [ "$shown" != ":90" ] && [ "$shown" != ":$low" ] && ours_on "$shown"'
    "$script" stop "$d"
    check "stop ends it" eval '! ours_on "$shown"'
  else
    check "a fixed number held by a hidden server (:$n) fails, and says so" \
      eval '! "$script" start "$d" "$n" 2>"$d.err" && grep -q "did not start on :$n" "$d.err"'
  fi
done

# A fixed number that is free is taken as given.
free=500
while listening "$free" || [ -e "/tmp/.X$free-lock" ]; do free=$((free + 1)); done
d=$work/ours.fixed
ours+=("$d")
shown=$("$script" start "$d" "$free") || shown=
check "a free fixed number (:$free) is the display given" \
  eval '[ "$shown" = ":$free" ] && ours_on "$shown"'

[ "$failures" -eq 0 ]
