#!/usr/bin/env bash
# Installs what is missing and builds in build/: everything, or the targets named.
#   build.sh [TARGET ...]
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"

"$root/scripts/install-deps.sh"

jobs=$(nproc)
[ "$jobs" -gt 8 ] && jobs=8
targets=()
for t in "$@"; do targets+=(--target "$t"); done

cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j "$jobs" "${targets[@]}"
