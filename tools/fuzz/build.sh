#!/usr/bin/env bash
# Builds the fuzz targets with clang, libFuzzer's coverage and the address and undefined-behaviour
# sanitizers, and optionally runs each for a while. Run it inside the build root:
#
#   scripts/dev exec tools/fuzz/build.sh            build into build/fuzz/
#   scripts/dev exec tools/fuzz/build.sh run 300    build, then run every target for 300 s
#   scripts/dev exec tools/fuzz/build.sh run 300 host_fuzz    the same for the named targets only
#
# The targets and what they link are those of tools/fuzz/CMakeLists.txt, which the normal build links
# too; here a CMake build of its own (build/fuzz/cmake) compiles the libraries they use with the
# instrumentation. A run goes on to the next target after a failure, and the script ends with a line per
# target and fails when any target failed.
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
out=${DUVUZAV_FUZZ_OUT:-$here/build/fuzz}
cxx=${CXX_FUZZ:-clang++}
cc=${CC_FUZZ:-clang}
mkdir -p "$out"

flags="-O1 -g -fno-omit-frame-pointer -fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=undefined -fsanitize=float-cast-overflow"
launcher=()
if command -v ccache >/dev/null; then
  launcher=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
fi

echo "[fuzz] configuring $out/cmake" >&2
cmake -S "$here" -B "$out/cmake" -G Ninja -DCMAKE_BUILD_TYPE=Debug \
  -DCMAKE_C_COMPILER="$cc" -DCMAKE_CXX_COMPILER="$cxx" "${launcher[@]}" \
  -DCMAKE_C_FLAGS="$flags" -DCMAKE_CXX_FLAGS="$flags" \
  -DCMAKE_EXE_LINKER_FLAGS="-fsanitize=address,undefined" \
  -DCMAKE_RUNTIME_OUTPUT_DIRECTORY="$out" >"$out/configure.log" ||
  { cat "$out/configure.log" >&2; exit 1; }
echo "[fuzz] building the targets into $out" >&2
cmake --build "$out/cmake" --target fuzz_targets -j"${DUVUZAV_FUZZ_JOBS:-$(nproc)}"
mapfile -t targets <"$out/cmake/fuzz-targets.txt"

[ "${1:-}" = run ] || exit 0
seconds=${2:-60}
names=("${@:3}")
[ ${#names[@]} -gt 0 ] || names=("${targets[@]}")
summary=()
failed=0
for name in "${names[@]}"; do
  if [ ! -x "$out/$name" ]; then
    summary+=("$name: no such target (the targets: ${targets[*]})")
    failed=1
    continue
  fi
  corpus=$out/corpus/$name
  mkdir -p "$corpus"
  seeds=()
  [ -d "$here/tools/fuzz/seeds/$name" ] && seeds=("$here/tools/fuzz/seeds/$name")
  dictionary=()
  [ -f "$here/tools/fuzz/$name.dict" ] && dictionary=(-dict="$here/tools/fuzz/$name.dict")
  echo "[fuzz] running $name for $seconds s" >&2
  log=$out/$name.log
  status=0
  "$out/$name" -max_total_time="$seconds" -max_len=4096 -timeout=10 -rss_limit_mb=4096 \
    -print_final_stats=1 -artifact_prefix="$out/$name-" "${dictionary[@]}" "$corpus" "${seeds[@]}" 2>&1 |
    tee "$log" >&2 || status=$?
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1)
  coverage=$(grep -o 'cov: [0-9]*' "$log" | tail -1 || true)
  inputs=$(find "$corpus" -type f | wc -l)
  if [ "$status" -eq 0 ]; then
    summary+=("$name: ${runs:-?} runs in $seconds s, ${coverage:-cov: ?}, $inputs inputs in the corpus, no failure")
  else
    failed=1
    artifact=$(sed -n 's/.*Test unit written to \(.*\)$/\1/p' "$log" | tail -1)
    summary+=("$name: FAILED after ${runs:-?} runs (exit $status)${artifact:+, input in $artifact}; see $log")
  fi
done
echo "[fuzz] summary" >&2
printf '  %s\n' "${summary[@]}" >&2
exit "$failed"
