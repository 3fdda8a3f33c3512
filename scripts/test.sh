#!/usr/bin/env bash
# Installs what the tests need (never a sound server: one that is missing is unpacked
# privately, see audio-server.sh), builds build/ and the sanitizer builds, starts a virtual
# display, and runs every test through CTest:
#   - the audio and window tests (labels audio, gui) once on each private loopback server:
#     PulseAudio, PipeWire at 48 kHz (a resampling path) and PipeWire at 44100 Hz;
#   - everything else once;
#   - build-asan/ (AddressSanitizer + UndefinedBehaviorSanitizer, the whole project), every
#     test, on the first server;
#   - build-tsan/ (ThreadSanitizer: the wave service, the sound module and their tests) on
#     PulseAudio and on PipeWire at 48 kHz;
#   - build-clang/ (the analysis library and its tests built with clang).
# A server kind that cannot be provided here is skipped with one line saying why.
# RECORD_TEST_SERVERS_KINDS narrows the kinds; RECORD_TEST_DISPLAY fixes the X display number
# (otherwise the X server takes a free one).
# Exit code 0 only when every test passed.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
server=$root/scripts/audio-server.sh

# The summary: one line per phase, with how long it took (the CI's time is watched).
summary=()
# note SECONDS-AT-ITS-START LINE
note() { summary+=("$(printf '%5d s  %s' $((SECONDS - $1)) "$2")"); }

t=$SECONDS
"$root/scripts/install-deps.sh" --for test
note "$t" "done    installing what is missing"
t=$SECONDS
"$root/scripts/build.sh"
note "$t" "built   build/"
jobs=$(nproc)
[ "$jobs" -gt 8 ] && jobs=8

# The two sanitizer trees build side by side, each with its output in a log shown when it
# ends: one build alone leaves a core idle while it links or waits for a target (two cores:
# 93 % busy alone, 99 % side by side). Nothing that builds overlaps an audio test.
side=$(mktemp -d /tmp/record-test-builds.XXXXXX)
declare -A aside_pid=()
# aside NAME COMMAND...: COMMAND in the background; its output in $side/NAME.log, its exit code
# and duration in $side/NAME.
aside() {
  local name=$1
  shift
  ( start=$SECONDS; rc=0; "$@" >"$side/$name.log" 2>&1 || rc=$?
    echo "$rc $((SECONDS - start))" >"$side/$name" ) &
  aside_pid[$name]=$!
}
# joined NAME: waits for it and shows its log; sets joined_rc and joined_s.
joined() {
  wait "${aside_pid[$1]}" || true
  cat "$side/$1.log"
  joined_rc=1 joined_s=0
  [ -e "$side/$1" ] && read -r joined_rc joined_s <"$side/$1"
}
tree() {  # tree DIR CMAKE-ARGS...
  local dir=$1
  shift
  cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo "$@" >/dev/null && cmake --build "$dir" -j "$jobs"
}
aside asan tree build-asan -DRECORD_SANITIZER=address
aside tsan tree build-tsan -DRECORD_SANITIZER=thread -DRECORD_AUDIO_ONLY=ON
built=0
for b in asan tsan; do
  joined "$b"
  if [ "$joined_rc" -ne 0 ]; then
    echo "test: the build of build-$b/ failed (above)" >&2
    built=1
  fi
  summary+=("$(printf '%5d s  %s' "$joined_s" "built   build-$b/ (side by side)")")
done
rm -rf "$side"
[ "$built" -eq 0 ] || exit 1

dirs=()
display_dir=
cleanup() {
  local d
  for d in "${dirs[@]}"; do
    "$server" stop "$d" || true
    rm -rf "$d"
  done
  if [ -n "$display_dir" ]; then
    "$root/scripts/virtual-display.sh" stop "$display_dir" || true
    rm -rf "$display_dir"
  fi
}
trap cleanup EXIT

# A display of its own: the number the X server picks, or the given one.
display_dir=$(mktemp -d /tmp/record-test-display.XXXXXX)
DISPLAY=$("$root/scripts/virtual-display.sh" start "$display_dir" ${RECORD_TEST_DISPLAY:-})
export DISPLAY

# Sanitizers: leaks are reported for our code; the suppressions hold what Qt, fontconfig and
# the sound libraries keep until exit by design.
export ASAN_OPTIONS=abort_on_error=0:detect_leaks=1
export LSAN_OPTIONS=suppressions=$root/.ci/lsan.supp:print_suppressions=0
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
# ThreadSanitizer slows the real-time loopback down enough that a tone may miss its capture:
# its run retries a failed test, and any report it writes fails the run whatever the retry.
tsan_reports=$root/build-tsan/reports
rm -rf "$tsan_reports"
mkdir -p "$tsan_reports"
# Not symbolized as they happen: the first race of the sound libraries that a run meets would
# stop its thread for about 0.2 s while the symbolizer reads every library, and a loopback
# measured meanwhile misses its tone. The suppressions match by library, which needs no
# symbols; a report that is left is resolved afterwards (symbolize_reports).
export TSAN_OPTIONS=second_deadlock_stack=1:symbolize=0:suppressions=$root/.ci/tsan.supp:log_path=$tsan_reports/tsan

# symbolize_reports BUILD_DIR REPORT...: sanitizer reports written with symbolize=0, with each
# "(module+0xoffset)" frame resolved by addr2line to its function and line; on stdout.
symbolize_reports() {
  local builds=$1
  shift
  local -A where=()
  local line mod off path fn
  while IFS= read -r line; do
    if [[ $line =~ \(([^()+ ]+)\+(0x[0-9a-f]+)\)$ ]]; then
      mod=${BASH_REMATCH[1]} off=${BASH_REMATCH[2]}
      if [ -z "${where[$mod]+set}" ]; then
        where[$mod]=$(find "$builds" /usr/lib /lib -name "$mod" \( -type f -o -type l \) \
          -print -quit 2>/dev/null)
      fi
      path=${where[$mod]}
      if [ -n "$path" ] && fn=$(addr2line -f -C -i -e "$path" "$off" 2>/dev/null | paste -sd' ' -); then
        line="$line $fn"
      fi
    fi
    printf '%s\n' "$line"
  done < <(cat "$@")
}

# A test whose output floods (a sound library's repeated messages) is kept to its first MiB.
ctest_args=(--output-on-failure --test-output-size-passed 65536 --test-output-size-failed 1048576)

status=0
# on KIND WHAT CTEST-ARGS...: a server of that kind in a runtime folder of its own, its
# clients' environment, and ctest.
on() {
  local kind=$1 what=$2 dir t=$SECONDS
  shift 2
  dir=$(mktemp -d "/tmp/record-test-$kind.XXXXXX")
  dirs+=("$dir")
  if ! "$server" start "$dir" "$kind"; then  # which tries twice
    tail -n 20 "$dir"/*.log >&2 2>/dev/null || true
    note "$t" "FAILED  $what on $kind: the server did not start"
    status=1
    return
  fi
  local result
  if server_ctest "$dir" "$kind" "$@"; then
    result="passed  $what on $kind"
  else
    # A test server now and then drops or repeats a cycle of a real-time stream without any
    # flag (README): a test that failed gets one more run, and the summary names it. One that
    # fails twice fails the run. A run that repeats its failures itself (--repeat) gets none.
    local failed=
    [[ " $* " == *" --repeat "* ]] || failed=$(failed_tests "$@")
    if [ -n "$failed" ] && server_ctest "$dir" "$kind" "$@" --rerun-failed; then
      result="passed  $what on $kind, after a second run of: $failed (its first run failed, above)"
    else
      result="FAILED  $what on $kind"
      status=1
    fi
  fi
  "$server" stop "$dir"
  note "$t" "$result"
}

# server_ctest DIR KIND CTEST-ARGS...: ctest in the environment of the clients of DIR's server.
server_ctest() {
  local dir=$1 kind=$2
  shift 2
  (. <("$server" env "$dir") && export RECORD_AUDIO_SERVER="$kind" && ctest "${ctest_args[@]}" "$@")
}

# failed_tests CTEST-ARGS...: the tests that the last ctest run of that --test-dir failed.
failed_tests() {
  local dir=build
  while [ $# -gt 0 ]; do
    [ "$1" = --test-dir ] && { dir=$2; break; }
    shift
  done
  sed 's/^[0-9]*://' "$dir/Testing/Temporary/LastTestsFailed.log" 2>/dev/null | paste -sd ' ' -
}

kinds=()
for kind in ${RECORD_TEST_SERVERS_KINDS:-pulseaudio pipewire pipewire-44100}; do
  if "$server" available "$kind"; then
    kinds+=("$kind")
  else
    echo "test: SKIPPED the audio and window tests on $kind: it cannot be provided here (above)"
    summary+=("         SKIPPED audio and window tests on $kind")
  fi
done

# Everything that needs neither a sound server nor a display, with no server to reach.
quiet=$(mktemp -d /tmp/record-test-none.XXXXXX)
dirs+=("$quiet")
t=$SECONDS
if XDG_RUNTIME_DIR=$quiet ctest "${ctest_args[@]}" --test-dir build -j "$jobs" -LE 'audio|gui'; then
  note "$t" "passed  the tests without audio or display"
else
  note "$t" "FAILED  the tests without audio or display"
  status=1
fi

# Its tests include the scripts' ones, an audio server's among them: not beside a build.
t=$SECONDS
if "$root/scripts/test-analysis-clang.sh"; then
  note "$t" "passed  the analysis tests built with clang (its build included)"
else
  note "$t" "FAILED  the analysis tests built with clang (its build included)"
  status=1
fi

for kind in "${kinds[@]}"; do
  # PipeWire at 44 100 Hz runs the audio tests alone: its window is PulseAudio's at the same
  # rate and PipeWire's at 48 kHz through the same server, and it keeps the run in hand.
  if [ "$kind" = pipewire-44100 ]; then
    on "$kind" "audio tests" --test-dir build -L audio -LE gui
  else
    on "$kind" "audio and window tests" --test-dir build -L 'audio|gui'
  fi
done
if [ ${#kinds[@]} -gt 0 ]; then
  # The window tests type into whichever window has the focus: one at a time.
  # The long live runs (label long: real time, the same code as the tests around them) once
  # per server in build/ only.
  on "${kinds[0]}" "every test but the window tests and the long runs under AddressSanitizer" \
    --test-dir build-asan -j "$jobs" -LE 'gui|long'
  on "${kinds[0]}" "the window tests under AddressSanitizer" --test-dir build-asan -L gui
  for kind in "${kinds[@]}"; do
    [ "$kind" = pipewire-44100 ] && continue
    on "$kind" "wave and audio tests under ThreadSanitizer" --test-dir build-tsan \
      --repeat until-pass:3
  done
  if compgen -G "$tsan_reports/tsan.*" >/dev/null; then
    symbolize_reports "$root/build-tsan" "$tsan_reports"/tsan.* >&2
    summary+=("         FAILED  ThreadSanitizer reported the above (also in $tsan_reports)")
    status=1
  fi
else
  echo "test: SKIPPED the sanitizer runs of the audio tests: no sound server here"
fi

note 0 "in all"
echo
printf 'test: %s\n' "${summary[@]}"
exit $status
