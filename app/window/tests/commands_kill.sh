#!/usr/bin/env bash
# Runs the server-fault tests on a private loopback server of their own, which they kill,
# freeze and start again; the shared test server is not touched.
# Usage: commands_kill.sh AUDIO_SERVER_SCRIPT TEST_EXECUTABLE [GTEST ARGS...]
set -uo pipefail
server=$1
shift
dir=$(mktemp -d /tmp/record-fault-test.XXXXXX)
trap '"$server" thaw "$dir" >/dev/null 2>&1; "$server" stop "$dir" >/dev/null 2>&1; rm -rf "$dir"' EXIT
"$server" start "$dir" >/dev/null || { echo "FAIL: the tests' own audio server did not start" >&2; exit 1; }
if env_lines=$("$server" env "$dir" 2>/dev/null); then
  eval "$env_lines"
else  # a script without "env": the server is reached through its runtime folder alone
  unset ALSA_CONFIG_PATH PULSE_SERVER
  export XDG_RUNTIME_DIR=$dir
fi
export RECORD_FAULT_SERVER="$server" RECORD_FAULT_DIR="$dir"
"$@"
