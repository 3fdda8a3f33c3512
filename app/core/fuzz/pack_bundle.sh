#!/usr/bin/env bash
# Packs a saved measurement's folder into one input of bundle_fuzz: its files in the fuzzer's
# order, each ended by the separator, a missing one empty.
#   pack_bundle.sh FOLDER OUTPUT
set -euo pipefail
[ $# -eq 2 ] || { echo "usage: pack_bundle.sh FOLDER OUTPUT" >&2; exit 64; }
{
  for name in measurement.json capture.wav tone.wav recording.wav spectrum.csv waveform.csv panel.png; do
    [ -f "$1/$name" ] && cat "$1/$name"
    printf '\n@@file@@\n'
  done
} > "$2"
