#!/usr/bin/env bash
# Set-up, build and the whole test suite: the unit, kernel and end-to-end
# tests of the Release build, then the unit tests again built with ASan and
# UBSan.  Long runs (label "long") are left out; run them with
#   ctest --test-dir build -L long
set -euo pipefail
cd "$(dirname "$0")/.."

bash tools/install_deps.sh
jobs=$(nproc)
export POCL_CACHE_DIR="$PWD/build/pocl-cache"

cmake -S . -B build -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTS=ON
cmake --build build -j"$jobs"
status=0
ctest --test-dir build --output-on-failure -LE long -j"$jobs" || status=1

cmake -S . -B build-asan -DCMAKE_BUILD_TYPE=Debug -DBUILD_TESTS=ON -DKORVEX_SANITIZE=ON -DKORVEX_BENCH=OFF
cmake --build build-asan -j"$jobs"
ASAN_OPTIONS=detect_leaks=0 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  ctest --test-dir build-asan --output-on-failure -L unit -j"$jobs" || status=1

exit $status
