# Sourced by the scripts that build with clang 14 (the analysis tests, the fuzzers, which come
# with its libFuzzer): sets cc and cxx, or exits saying how to install it.
cc=$(command -v clang-14 || command -v clang || true)
cxx=$(command -v clang++-14 || command -v clang++ || true)
if [ -z "$cc" ] || [ -z "$cxx" ]; then
  echo "$(basename "$0"): clang 14 is not installed (apt-get install clang-14)" >&2
  exit 1
fi
