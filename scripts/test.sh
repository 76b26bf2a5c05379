#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test three times: in a plain
# build, in a build with AddressSanitizer and UndefinedBehaviorSanitizer, and in
# a build with ThreadSanitizer. A sanitizer report fails the run.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"

bash scripts/deps.sh

jobs="$(nproc)"
run_build() {
  local dir="$1"; shift
  cmake -S . -B "$dir" "$@" >/dev/null
  cmake --build "$dir" -j "$jobs"
  (cd "$dir" && ctest --output-on-failure -j "$jobs")
}

echo "== plain build"
run_build build -DCMAKE_BUILD_TYPE=RelWithDebInfo

echo "== sanitizer build"
# The sanitizer runtime of Debian's GCC 12 misreads the size of dynamic TLS
# blocks that glibc 2.36 allocates with malloc (a dlopened module's
# thread_local), and its leak check then faults while scanning them; leaving
# __tls_get_addr alone keeps the leak check to what it can read.
export ASAN_OPTIONS="detect_leaks=1:abort_on_error=1:strict_string_checks=1:intercept_tls_get_addr=0"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
run_build build-asan -DCMAKE_BUILD_TYPE=Debug -DVA_SANITIZE=address -DVA_BUILD_BENCHMARKS=OFF

# The options reach the renderer and whatever else a test runs as a child, so a
# race in a child fails its test as well. The suppressions' path is quoted: the
# sanitizers split their options at spaces too. Their quotes take no escapes,
# so a path holding "'" is quoted with '"'.
echo "== thread sanitizer build"
suppressions="$root/tests/tsan.supp"
quote="'"
[[ "$suppressions" != *"'"* ]] || quote='"'
export TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1:suppressions=$quote$suppressions$quote"
run_build build-tsan -DCMAKE_BUILD_TYPE=Debug -DVA_SANITIZE=thread -DVA_BUILD_BENCHMARKS=OFF

# Where the CUDA toolkit is installed, the real-CUDA flavour must compile and link
# as the README builds it, tests included (it cannot run without a GPU), and its
# bundle load into any host process.
nvcc="${CUDACXX:-/usr/local/cuda/bin/nvcc}"
if [ -x "$nvcc" ]; then
  echo "== CUDA flavour (compile and link only)"
  cmake -S . -B build-cuda -DVA_DEVICE_RUNTIME=cuda -DCMAKE_CUDA_COMPILER="$nvcc" >/dev/null
  cmake --build build-cuda -j "$jobs"
  cmake --build build-cuda --target check_bundle_linkage
fi

# The fuzz targets (built with clang) run once over their seed corpora; scripts/fuzz.sh
# with a number of seconds fuzzes for real.
echo "== fuzz targets over their seeds"
FUZZ_BUILD_JOBS="$jobs" bash scripts/fuzz.sh 0
