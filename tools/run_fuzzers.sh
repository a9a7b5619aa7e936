#!/usr/bin/env bash
# Builds the libFuzzer targets of fuzz/ with clang and runs each for the
# given number of seconds (default 5) on its seed corpus.  Exits non-zero
# when a fuzzer reports a finding (the input is kept in
# build-fuzz/artifacts/) or when the build fails.
#
#   bash tools/run_fuzzers.sh [seconds-per-fuzzer]
#
# Environment: KORVEX_FUZZ_BUILD (build directory, default build-fuzz),
# FUZZ_TARGETS (space-separated subset, e.g. "assignment ini"), TMPDIR (the
# fuzzers' scratch files; /dev/shm is used when it exists and TMPDIR is unset).
set -euo pipefail

seconds=${1:-5}
root=$(cd "$(dirname "$0")/.." && pwd)
build=${KORVEX_FUZZ_BUILD:-$root/build-fuzz}
case $build in /*) ;; *) build=$root/$build ;; esac
targets=${FUZZ_TARGETS:-"assignment ini checkpoint progress addfile cmdline"}
if [ -z "${TMPDIR:-}" ] && [ -d /dev/shm ] && [ -w /dev/shm ]; then export TMPDIR=/dev/shm; fi

# The fuzzers link korvex's libraries; every source is compiled for
# coverage and the sanitizers.  Warnings are errors, as in the test build.
CC=clang CXX=clang++ cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKORVEX_FUZZ=ON \
  -DBUILD_TESTS=OFF -DKORVEX_BENCH=OFF -DKORVEX_WERROR=ON \
  "-DCMAKE_CXX_FLAGS=-fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer" \
  >/dev/null
cmake --build "$build" --target fuzzers -j4 >/dev/null

mkdir -p "$build/artifacts"
# All scratch files (the fuzzers' private directories, the corpora) go into
# one directory that is removed at the end, also after a finding.
scratch=$(mktemp -d "${TMPDIR:-/tmp}/korvex-fuzz-XXXXXX")
trap 'rm -rf "$scratch"' EXIT
export TMPDIR=$scratch
status=0
for t in $targets; do
  # A scratch corpus: new inputs go there, the committed seeds stay as they are.
  # The fuzzers change into a private directory, so every path is absolute.
  work=$(mktemp -d "$scratch/corpus-$t-XXXXXX")
  log=$build/fuzz_$t.log
  if "$build/fuzz_$t" -max_total_time="$seconds" -print_final_stats=1 \
       -artifact_prefix="$build/artifacts/$t-" "$work" "$root/fuzz/corpus/$t" >"$log" 2>&1; then
    runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log")
    echo "fuzz_$t: ${runs:-?} runs, no finding"
  else
    echo "fuzz_$t: FINDING (log $log, input in $build/artifacts/)"
    grep -E 'FUZZ FINDING|ERROR:|runtime error' "$log" | head -5 || true
    status=1
  fi
  rm -rf "$work"
done
exit $status
