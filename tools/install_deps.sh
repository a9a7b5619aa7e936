#!/usr/bin/env bash
# Installs the Debian packages korvex needs to build, run and test, when
# they are missing.  Runs apt-get as root, or through sudo otherwise.
set -euo pipefail

packages=(g++ cmake make python3 libgtest-dev libgmp-dev opencl-headers ocl-icd-opencl-dev
          pocl-opencl-icd clinfo clang libclang-rt-14-dev clang-format-14
          # the offline GPU compile check and the Oclgrind kernel tests
          binutils clang-15 lld-15 rocm-device-libs libclc-15 intel-opencl-icd oclgrind)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

as_root=()
[ "$(id -u)" -eq 0 ] || as_root=(sudo)
export DEBIAN_FRONTEND=noninteractive
"${as_root[@]}" apt-get update -q
"${as_root[@]}" apt-get install -y -q --no-install-recommends "${missing[@]}"
