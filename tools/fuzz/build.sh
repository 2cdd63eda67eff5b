#!/usr/bin/env bash
# Builds the fuzz targets with clang, libFuzzer and the address and undefined-behaviour sanitizers,
# and optionally runs each for a while. Run it inside the build root:
#
#   scripts/dev exec tools/fuzz/build.sh            build into build/fuzz/
#   scripts/dev exec tools/fuzz/build.sh run 300    build, then run every target for 300 s
#   scripts/dev exec tools/fuzz/build.sh run 300 host_fuzz    the same for the named targets only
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

# The extension host reaches most of the program (store, cloud client, local AI tools, speech), so its
# target compiles those folders whole, four objects at a time, and links their libraries.
build_host() {
  local objects=$out/host_fuzz.objects
  echo "[fuzz] building host_fuzz" >&2
  rm -rf "$objects"
  mkdir -p "$objects"
  local sources=("$here"/src/{core,store,speech,cloud,native}/*.cpp "$here/src/platform/environment.cpp"
                 "$here/src/platform/process.cpp")
  local cflags libraries running=0 source
  cflags=$(pkg-config --cflags whisper ggml)
  libraries=$(pkg-config --cflags --libs icu-uc icu-i18n libcurl libsodium whisper ggml)
  for source in "${sources[@]}"; do
    local relative=${source#"$here"/src/}
    # shellcheck disable=SC2086
    "$cxx" "${flags[@]}" $cflags -c "$source" -o "$objects/${relative//\//_}.o" &
    running=$((running + 1))
    if [ "$running" -ge 4 ]; then wait -n; running=$((running - 1)); fi
  done
  while [ "$running" -gt 0 ]; do wait -n; running=$((running - 1)); done
  # shellcheck disable=SC2086
  "$cxx" "${flags[@]}" "$here/tools/fuzz/host_fuzz.cpp" "$objects"/*.o $libraries -lstdc++exp -o "$out/host_fuzz"
}
build_host

if [ "${1:-}" = run ]; then
  seconds=${2:-60}
  names=("${@:3}")
  [ ${#names[@]} -gt 0 ] || names=(wav_fuzz clean_fuzz signal_fuzz host_fuzz)
  for name in "${names[@]}"; do
    corpus=$out/corpus/$name
    mkdir -p "$corpus"
    seeds=()
    [ -d "$here/tools/fuzz/seeds/$name" ] && seeds=("$here/tools/fuzz/seeds/$name")
    echo "[fuzz] running $name for $seconds s" >&2
    "$out/$name" -max_total_time="$seconds" -max_len=4096 -timeout=10 -rss_limit_mb=4096 \
      -print_final_stats=1 -artifact_prefix="$out/$name-" "$corpus" "${seeds[@]}"
  done
fi
