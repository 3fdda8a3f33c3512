#!/usr/bin/env bash
# Builds the analysis library and its tests with clang 14 into build-clang/ and runs their
# tests: the library must compile, and give the same doubles, with either compiler.
# Exit code 0 only when the build and every test passed.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"

. "$root/scripts/find-clang.sh"
jobs=$(nproc)
[ "$jobs" -gt 8 ] && jobs=8

# Contraction is forbidden here as well as in the project's own options: clang's default
# would fuse a * b + c.
cmake -S . -B build-clang -DCMAKE_BUILD_TYPE=RelWithDebInfo -DRECORD_ANALYSIS_ONLY=ON \
  -DRECORD_BENCHMARKS=OFF -DCMAKE_C_COMPILER="$cc" -DCMAKE_CXX_COMPILER="$cxx" \
  -DCMAKE_C_FLAGS="-ffp-contract=off" -DCMAKE_CXX_FLAGS="-ffp-contract=off" >/dev/null
cmake --build build-clang -j "$jobs"
ctest --test-dir build-clang --output-on-failure -j "$jobs"
