#!/usr/bin/env bash
# Set-up, build and the main job: korvex on the PoCL CPU device (-d 11) in
# build/run, with a small work file whose assignment holds a known factor.
set -euo pipefail
cd "$(dirname "$0")/.."

bash tools/install_deps.sh
cmake -S . -B build -DCMAKE_BUILD_TYPE=Release
cmake --build build -j"$(nproc)" --target korvex kernel_files

run=build/run
mkdir -p "$run"
cp build/korvex build/*.cl "$run"/
cp tools/run/korvex.ini "$run"/korvex.ini
cp tools/run/worktodo.txt "$run"/worktodo.txt
cd "$run"
exec ./korvex -d 11
