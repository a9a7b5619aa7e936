#!/usr/bin/env bash
# Builds kernels/korvex_Kernels.cl offline for the CPUs that PoCL compiles
# for, as PoCL does (clang for x86-64, OpenCL C 1.2 with clang's OpenCL
# header, the build options korvex composes for a CPU device: no -O3, which
# PoCL rejects), to object code, so that the back end checks the inline
# assembly and the intrinsics of every CPU form on any machine:
#   skylake-avx512        PoCL's AVX-512 model: without and with -DKX_IFMA=1
#                         (korvex's option on a host with IFMA)
#   icelake-server, zen4  AVX-512 models with IFMA of their own (clang-15
#                         knows no znver4: znver3 with Zen 4's AVX-512 features)
#   haswell               AVX2, with -DKX_IFMA=1 as on an IFMA host with PoCL
#                         set to haswell: the IFMA core must stay out
#   zen3                  AVX2 with -DKX_INT_LANES=1: the integer-lane core
#                         from 2^64 on
# at every VectorSize with and without the device sieve.  Each build prints
# the CPU forms it holds (IFMA core, SIMD one-word core, floating-point core,
# integer-lane core, AVX-512 code) and fails where they are not those its target must get.
#
#   bash tools/cpu_compile_check.sh [-j jobs]
set -uo pipefail
cd "$(dirname "$0")/../kernels"

jobs=$(nproc)
while [ $# -gt 0 ]; do
  case "$1" in
    -j) jobs=$2; shift ;;
    *) echo "usage: $0 [-j jobs]" >&2; exit 2 ;;
  esac
  shift
done
if ! command -v clang-15 > /dev/null 2>&1; then
  echo "MISSING: clang-15 (Debian package clang-15)"
  echo "cpu compile check FAILED: tools missing (bash tools/install_deps.sh installs them)"
  exit 1
fi

ZEN4="-march=znver3 -mavx512f -mavx512cd -mavx512bw -mavx512dq -mavx512vl -mavx512ifma -mavx512vbmi"
ZEN4+=" -mavx512vbmi2 -mavx512vnni -mavx512bitalg -mavx512vpopcntdq -mavx512bf16"
# name|clang target options|extra build option|forms it must hold
TARGETS=(
  "skylake-avx512|-march=skylake-avx512||avx512 v64 fp72"
  "skylake-avx512+ifma|-march=skylake-avx512|-DKX_IFMA=1|avx512 v64 fp72 ifma"
  "icelake-server|-march=icelake-server||avx512 v64 fp72 ifma"
  "zen4|$ZEN4|-DKX_IFMA=1|avx512 v64 fp72 ifma"
  "haswell+ifma|-march=haswell|-DKX_IFMA=1|v64 fp72"
  "zen3|-march=znver3|-DKX_INT_LANES=1|v64 fp72 int72"
)
VECTOR_SIZES=(1 2 3 4 8 16)
NUM_CLASSES=$(awk '$1 == "#define" && $2 == "NUM_CLASSES" { print $3 }' ../src/common/class_count.h)

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# The options of cl_compose_build_options for a CPU device on PoCL (-O3
# dropped as korvex drops it there) and the class count of every build.
korvex_options() { # vector_size sieve(0/1) extra
  local o="-I. -DVECTOR_SIZE=$1 -DMORE_CLASSES"
  [ "$2" = 1 ] && o+=" -DCL_GPU_SIEVE"
  echo "$o${3:+ $3} -DKX_NUM_CLASSES=$NUM_CLASSES"
}

# Builds one job into $work/<name>.{log,res}: "ok secs forms" or "FAILED".
build_one() { # target-index vector_size sieve name
  local name=$4 start rc forms
  IFS='|' read -r _ march extra _ <<< "${TARGETS[$1]}"
  local -a cl=(clang-15 -x cl -cl-std=CL1.2 -target x86_64-pc-linux-gnu -Xclang -finclude-default-header)
  local opts
  opts=$(korvex_options "$2" "$3" "$extra")
  start=$(date +%s)
  # shellcheck disable=SC2086
  "${cl[@]}" $march -O2 $opts -c -o "$work/$name.o" korvex_Kernels.cl > "$work/$name.log" 2>&1
  rc=$?
  # shellcheck disable=SC2086
  forms=$("${cl[@]}" $march $opts -E -dM korvex_Kernels.cl 2> /dev/null |
    awk '$1 == "#define" && $3 == "1" {
           if ($2 == "__AVX512F__") f["avx512"] = 1; if ($2 == "KX_V64") f["v64"] = 1
           if ($2 == "KX_FP72") f["fp72"] = 1; if ($2 == "KX_IFMA72") f["ifma"] = 1
           if ($2 == "KX_INT72") f["int72"] = 1 }
         END { n = split("avx512 v64 fp72 int72 ifma", o, " "); s = ""
               for (i = 1; i <= n; i++) if (o[i] in f) s = s (s == "" ? "" : " ") o[i]; print s }')
  if [ $rc -eq 0 ]; then echo "ok $(($(date +%s) - start)) $forms"; else echo "FAILED"; fi > "$work/$name.res"
  rm -f "$work/$name.o"
}

names=()
start=$(date +%s)
running=0
for t in "${!TARGETS[@]}"; do
  for v in "${VECTOR_SIZES[@]}"; do
    for sieve in 1 0; do
      name="t${t}_v${v}_s${sieve}"
      names+=("$name")
      build_one "$t" "$v" "$sieve" "$name" &
      running=$((running + 1))
      if [ $running -ge "$jobs" ]; then wait -n; running=$((running - 1)); fi
    done
  done
done
wait

status=0
for name in "${names[@]}"; do
  IFS=_ read -r t v s <<< "$name"
  IFS='|' read -r target _ extra want <<< "${TARGETS[${t#t}]}"
  label="cpu $target VectorSize=${v#v} $([ "$s" = s1 ] && echo "device sieve" || echo "host sieve")"
  read -r verdict secs forms < "$work/$name.res"
  if [ "$verdict" != ok ]; then
    status=1
    echo "== $label: FAILED, options \"$(korvex_options "${v#v}" "${s#s}" "$extra")\""
    grep -v '^ *\^\|^ *|' "$work/$name.log" | head -40 | sed 's/^/   /'
  elif [ "$forms" != "$want" ]; then
    status=1
    echo "== $label: FAILED, holds the forms \"$forms\", its target must get \"$want\""
  else
    echo "== $label: ok (${secs} s), forms: $forms"
  fi
done
echo "cpu compile check: ${#names[@]} builds in $(($(date +%s) - start)) s with $jobs jobs"
if [ $status -eq 0 ]; then echo "cpu compile check passed"; else echo "cpu compile check FAILED"; fi
exit $status
