#!/usr/bin/env bash
# Builds the libFuzzer targets with clang into build-fuzz/ (ASan and UBSan on) and runs each on
# its seed corpus for RECORD_FUZZ_SECONDS (30 by default): bundle_fuzz, the reader of saved
# measurements, and panel_fuzz, the panel loader. New inputs go to
# build-fuzz/corpus/<target>, crashes to build-fuzz/crashes/<target>/.
#   RECORD_FUZZ_SECONDS=3600 scripts/test-fuzz.sh     an hour each
# Exit code 0 only when the build passed and no target found a crash.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"

. "$root/scripts/find-clang.sh"
seconds=${RECORD_FUZZ_SECONDS:-30}
jobs=$(nproc)
[ "$jobs" -gt 6 ] && jobs=6

flags="-ffp-contract=off -g -O1 -fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=undefined"
cmake -S . -B build-fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo -DRECORD_FUZZ=ON -DRECORD_BENCHMARKS=OFF \
  -DCMAKE_C_COMPILER="$cc" -DCMAKE_CXX_COMPILER="$cxx" \
  -DCMAKE_C_FLAGS="$flags" -DCMAKE_CXX_FLAGS="$flags" >/dev/null
targets=(bundle_fuzz panel_fuzz)
cmake --build build-fuzz -j "$jobs" --target "${targets[@]}"

status=0
for target in "${targets[@]}"; do
  corpus="$root/build-fuzz/corpus/$target"
  crashes="$root/build-fuzz/crashes/$target"
  mkdir -p "$corpus" "$crashes"
  binary=$(find build-fuzz -type f -name "$target" -perm -u+x | head -n 1)
  case $target in
    # A whole folder without its picture; seeds packed from saved folders (pack_bundle.sh).
    bundle_fuzz) seeds="$root/app/core/fuzz/corpus/bundle" options=(-max_len=300000) ;;
    # The program's own panel files; each refusal is a line on stderr.
    panel_fuzz) seeds="$root/ui" options=(-max_len=65536 -close_fd_mask=2) ;;
  esac
  echo "test-fuzz: $target for $seconds s"
  ASAN_OPTIONS=detect_leaks=0 QT_QPA_PLATFORM=offscreen "$binary" -max_total_time="$seconds" \
    -rss_limit_mb=2048 "${options[@]}" -artifact_prefix="$crashes/" -print_final_stats=1 \
    "$corpus" "$seeds" >"build-fuzz/$target.log" 2>&1 || status=1
  tail -n 8 "build-fuzz/$target.log"
done
exit "$status"
