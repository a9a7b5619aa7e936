#!/usr/bin/env bash
# Set-up, build and the main job: korvex on the PoCL CPU device (-d 11) in
# build/run, with a small work file whose assignment holds a known factor
# (M18296737 from 2^60 to 2^61).  The settings are the shipped korvex.ini
# with the values that are fastest on a CPU device: SieveOnGPU=1 (the device
# sieve runs on every core), GPUSievePrimes=20000 (the shipped file's 82486
# suits GPUs), GPUSieveProcessSize=32 (its 16 suits GPUs) and VectorSize=4
# (its 1 suits GPUs).
set -euo pipefail
cd "$(dirname "$0")/.."

bash tools/install_deps.sh
cmake -S . -B build -DCMAKE_BUILD_TYPE=Release
cmake --build build -j"$(nproc)" --target korvex kernel_files

run=build/run
mkdir -p "$run"
cp build/korvex build/*.cl "$run"/
sed -e 's/^SieveOnGPU=0$/SieveOnGPU=1/' -e 's/^GPUSievePrimes=82486$/GPUSievePrimes=20000/' \
  -e 's/^GPUSieveProcessSize=16$/GPUSieveProcessSize=32/' -e 's/^VectorSize=1$/VectorSize=4/' \
  korvex.ini > "$run"/korvex.ini
grep -qx 'SieveOnGPU=1' "$run"/korvex.ini || { echo "korvex.ini: no SieveOnGPU line to set" >&2; exit 1; }
grep -qx 'GPUSievePrimes=20000' "$run"/korvex.ini || { echo "korvex.ini: no GPUSievePrimes=82486 line to change" >&2; exit 1; }
grep -qx 'GPUSieveProcessSize=32' "$run"/korvex.ini ||
  { echo "korvex.ini: no GPUSieveProcessSize=16 line to change" >&2; exit 1; }
grep -qx 'VectorSize=4' "$run"/korvex.ini || { echo "korvex.ini: no VectorSize=1 line to change" >&2; exit 1; }
cp tools/run/worktodo.txt "$run"/worktodo.txt
cd "$run"
exec ./korvex -d 11
