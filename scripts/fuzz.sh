#!/usr/bin/env bash
# Builds the libFuzzer targets with clang (into build-fuzz/) and runs each one.
#
#   scripts/fuzz.sh [seconds]
#
# seconds: how long each target fuzzes (default 60); 0 runs each target once
# over its seed corpus only, as scripts/test.sh does. Inputs that a timed run
# finds are kept in build-fuzz/corpus/<target>/, crashing inputs in
# build-fuzz/artifacts/; a crash fails the script.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"

seconds="${1:-60}"
if ! [[ "$seconds" =~ ^[0-9]+$ ]]; then
  echo "usage: scripts/fuzz.sh [seconds]" >&2
  exit 2
fi

build="$root/build-fuzz"
cmake -S tests/fuzz -B "$build" -DCMAKE_CXX_COMPILER="${FUZZ_CXX:-clang++}" >/dev/null
cmake --build "$build" -j "${FUZZ_BUILD_JOBS:-4}"

# target, seed folder, dictionary (optional)
targets=(
  "audio_document_fuzzer tests/audio/fuzz/json tests/fuzz/analysis.dict"
  "kvj_container_fuzzer tests/audio/fuzz/kvj -"
)

export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}"
for entry in "${targets[@]}"; do
  read -r target seeds dict <<<"$entry"
  if [ "$seconds" -eq 0 ]; then
    echo "== $target: seed corpus"
    "$build/$target" "$seeds"/*
    continue
  fi
  echo "== $target: $seconds s"
  corpus="$build/corpus/$target"
  mkdir -p "$corpus" "$build/artifacts"
  options=(-max_total_time="$seconds" -print_final_stats=1 -artifact_prefix="$build/artifacts/$target-")
  [ "$dict" = "-" ] || options+=(-dict="$dict")
  "$build/$target" "${options[@]}" "$corpus" "$seeds"
done
