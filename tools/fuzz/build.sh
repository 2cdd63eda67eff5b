#!/usr/bin/env bash
# Builds the fuzz targets with clang, libFuzzer and the address and undefined-behaviour sanitizers,
# and optionally runs each for a while. Run it inside the build root:
#
#   scripts/dev exec tools/fuzz/build.sh            build into build/fuzz/
#   scripts/dev exec tools/fuzz/build.sh run 300    build, then run every target for 300 s
#
# Each target compiles the code under test from source with the same flags, so coverage and the
# sanitizers reach it; nothing else of the project is needed.
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
out=${DUVUZAV_FUZZ_OUT:-$here/build/fuzz}
cxx=${CXX_FUZZ:-clang++}
mkdir -p "$out"

flags=(-std=c++23 -O1 -g -fno-omit-frame-pointer -fsanitize=fuzzer,address,undefined
       -fno-sanitize-recover=undefined -fsanitize=float-cast-overflow -I"$here/src")
icu=$(pkg-config --cflags --libs icu-uc)
core=("$here/src/core/text.cpp" "$here/src/core/files.cpp" "$here/src/core/result.cpp")

build() {
  local name=$1; shift
  echo "[fuzz] building $name" >&2
  # shellcheck disable=SC2086
  "$cxx" "${flags[@]}" "$here/tools/fuzz/$name.cpp" "$@" "${core[@]}" $icu -o "$out/$name"
}

build wav_fuzz "$here/src/speech/wav.cpp"
build clean_fuzz "$here/src/speech/clean.cpp" "$here/src/speech/echo.cpp"
build signal_fuzz "$here/src/speech/resample.cpp" "$here/src/speech/segmenter.cpp" "$here/src/speech/echo.cpp"

if [ "${1:-}" = run ]; then
  seconds=${2:-60}
  for name in wav_fuzz clean_fuzz signal_fuzz; do
    corpus=$out/corpus/$name
    mkdir -p "$corpus"
    seeds=()
    [ -d "$here/tools/fuzz/seeds/$name" ] && seeds=("$here/tools/fuzz/seeds/$name")
    echo "[fuzz] running $name for $seconds s" >&2
    "$out/$name" -max_total_time="$seconds" -max_len=4096 -timeout=10 -rss_limit_mb=4096 \
      -print_final_stats=1 -artifact_prefix="$out/$name-" "$corpus" "${seeds[@]}"
  done
fi
