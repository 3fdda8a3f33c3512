#!/usr/bin/env bash
# Runs a test program with its output kept to its first $RECORD_TEST_OUTPUT_LIMIT bytes
# (1 MiB): a program that floods (a sound library repeating a message millions of times) still
# runs to its end and fails or passes as it would, without filling the disk with its log.
set -uo pipefail
limit=${RECORD_TEST_OUTPUT_LIMIT:-1048576}
"$@" 2>&1 | {
  head -c "$limit"
  if [ -n "$(head -c 1)" ]; then
    cat >/dev/null
    echo
    echo "[output past its first $limit bytes left out]"
  fi
}
exit "${PIPESTATUS[0]}"
