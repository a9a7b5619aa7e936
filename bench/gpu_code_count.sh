#!/usr/bin/env bash
# Counts what the offline GPU compilers make of korvex's squaring loops and
# estimates candidates per second and GHz-days per day for a Radeon VII and
# an RX 6800 XT: per core and target the instructions, issue slots and
# multiplies per squaring and candidate, registers, occupancy, spills, build
# time and size.  An estimate from the compiled code, not a measurement;
# bench/README.md gives the method, the weights and the formula.
#
#   bash bench/gpu_code_count.sh [--tree DIR] [--targets gfx906,gfx1030,sm_75,sm_86,tgllp]
#                                [--vector-sizes 1,2,4] [-j JOBS] [--keep DIR] [--check]
#
# --tree counts the kernels of another checkout (default: this one); the
# compilers are those of tools/install_deps.sh: clang-15 with rocm-device-libs
# (AMD), clang-15 with libclc-15 (PTX, the stand-in for NVIDIA's compiler) and
# ocloc of intel-opencl-icd (Intel, with IGC's ISA dump).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
missing=0
for tool in python3 clang-15 ocloc; do
  command -v "$tool" > /dev/null 2>&1 || { echo "MISSING: $tool (bash tools/install_deps.sh installs it)"; missing=1; }
done
for f in /usr/lib/clc/nvptx64--nvidiacl.bc /usr/lib/x86_64-linux-gnu/amdgcn/bitcode/ocml.bc; do
  [ -e "$f" ] || { echo "MISSING: $f (bash tools/install_deps.sh installs it)"; missing=1; }
done
[ $missing -eq 0 ] || exit 1
exec python3 "$here/gpu_code_count.py" "$@"
