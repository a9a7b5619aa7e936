#!/usr/bin/env bash
# Set-up, build and the whole test suite:
#   1. the Release build, warnings as errors: unit, kernel and end-to-end
#      tests (CTest);
#   2. the same sources built with ASan and UBSan: the unit tests, and the
#      end-to-end tests of the instrumented binary that cover a start-up
#      self-test, short -tf runs and the work-file handling;
#   3. each fuzzer (clang, warnings as errors) for a few seconds on its seeds;
#   4. the kernel program built offline by AMD, Intel and NVIDIA GPU
#      compilers (a representative subset; tools/gpu_compile_check.sh --all,
#      the "long" test kernels_gpu_compile_all_test, builds every combination);
#   5. the CPU forms of the kernel program built offline to object code for
#      AVX-512 (skylake-avx512, icelake-server, Zen 4) and AVX2 (haswell)
#      CPUs (tools/cpu_compile_check.sh), on any machine;
#   6. the layout of every C++ file against .clang-format (clang-format 14).
# Long runs (label "long": the whole -st, the device-sieve sweeps) are left
# out; run them with  ctest --test-dir build -L long
# On a host with AVX-512 the kernel tests run once more with PoCL set to
# haswell (CTest entries *_avx2, tests/CMakeLists.txt).  The end lists every
# CTest entry that was skipped, with the GoogleTest cases that skipped and
# why.
set -uo pipefail
cd "$(dirname "$0")/.."

bash tools/install_deps.sh || exit 1
jobs=$(nproc)
export POCL_CACHE_DIR="$PWD/build/pocl-cache"
status=0
skips=$(mktemp)
trap 'rm -f "$skips"' EXIT

# ctest with its arguments in build dir $2 for stage $1; the entries it
# skipped go to $skips with the skip reasons their output gave.
run_ctest() { # stage build-dir ctest-arguments...
  local stage=$1 dir=$2 out rc
  shift 2
  out=$(mktemp)
  ctest --test-dir "$dir" --no-tests=error "$@" 2>&1 | tee "$out"
  rc=${PIPESTATUS[0]}
  sed -n 's/^[[:space:]]*[0-9]* - \(.*\) (Skipped)$/\1/p' "$out" | while read -r name; do
    echo "  [$stage] $name"
    awk -v t="$name" '$2 == "Test:" && $1 ~ /^[0-9]+\/[0-9]+$/ {cur = $3}
                      cur == t && /^skip reason: / {sub(/^skip reason: /, ""); print "      " $0}' \
      "$dir/Testing/Temporary/LastTest.log"
  done >> "$skips"
  rm -f "$out"
  return "$rc"
}

# Warnings are errors in this build (and in the fuzzers' clang build).
cmake -S . -B build -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTS=ON -DKORVEX_WERROR=ON || exit 1
cmake --build build -j"$jobs" || exit 1
run_ctest release build --output-on-failure -LE long -j"$jobs" || status=1

cmake -S . -B build-asan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBUILD_TESTS=ON -DKORVEX_SANITIZE=ON \
  -DKORVEX_BENCH=OFF || exit 1
cmake --build build-asan -j"$jobs" || exit 1
export ASAN_OPTIONS=detect_leaks=0 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
# Only PoCL for the instrumented binaries: Intel's ICD (installed for the
# offline compile check) loads its libraries with RTLD_DEEPBIND, which the
# sanitizer runtime refuses.
[ -f /etc/OpenCL/vendors/pocl.icd ] && export OCL_ICD_VENDORS=/etc/OpenCL/vendors/pocl.icd
run_ctest asan build-asan --output-on-failure -L unit -LE long -j"$jobs" || status=1
run_ctest asan build-asan --output-on-failure \
  -R '^(driver_cmdline_e2e|engine_tf_e2e|workfile_e2e|checkpoint_e2e)$' -j"$jobs" || status=1
unset ASAN_OPTIONS UBSAN_OPTIONS OCL_ICD_VENDORS

bash tools/run_fuzzers.sh 5 || status=1

bash tools/gpu_compile_check.sh || status=1

bash tools/cpu_compile_check.sh || status=1

bash tools/format_check.sh || status=1

if [ -s "$skips" ]; then
  echo "skipped tests (CTest entries, then the cases that skipped and why):"
  cat "$skips"
else
  echo "no test was skipped"
fi
if [ $status -eq 0 ]; then echo "all test stages passed"; else echo "some test stage FAILED"; fi
exit $status
