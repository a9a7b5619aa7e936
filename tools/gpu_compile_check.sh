#!/usr/bin/env bash
# Builds kernels/korvex_Kernels.cl offline with the GPU compilers of Debian
# packages, with the build options korvex composes for each device, and
# prints per kernel what the compilers report about registers and spills:
#   AMD     clang-15 for amdgcn-amd-amdhsa with rocm-device-libs, linked by
#           lld into a code object with no undefined symbol (VGPRs, SGPRs,
#           scratch bytes per lane, spills, waves per SIMD);
#   Intel   ocloc of intel-opencl-icd, "Build succeeded" (spill warnings);
#   NVIDIA  clang-15 for nvptx64 with libclc-15 as the stand-in for NVIDIA's
#           compiler, which Debian lacks: PTX with no external function
#           (private stack bytes; ptxas, which counts registers, is not in
#           Debian either).
#
#   bash tools/gpu_compile_check.sh [--all] [-j jobs]
#
# The default builds a representative subset: every VectorSize for gfx906
# and NVIDIA, VectorSize 4 for the other AMD targets and Intel tgllp, 1 for
# Intel dg2.  --all builds every target at every VectorSize (1, 2, 3, 4, 8,
# 16); it takes about half an hour of one core (VectorSize 16 takes more
# than a minute per AMD target and three for Intel).  Every VectorSize is built
# with and without the device-sieve option; where the two preprocess to the
# same program for a compiler, it is built once and the result stands for
# both.  A missing tool or package makes the check fail.
set -uo pipefail
cd "$(dirname "$0")/../kernels"

all=0
jobs=$(nproc)
while [ $# -gt 0 ]; do
  case "$1" in
    --all) all=1 ;;
    -j) jobs=$2; shift ;;
    *) echo "usage: $0 [--all] [-j jobs]" >&2; exit 2 ;;
  esac
  shift
done

ROCM_BC=/usr/lib/x86_64-linux-gnu/amdgcn/bitcode
CLC_NVPTX=/usr/lib/clc/nvptx64--nvidiacl.bc
AMD_TARGETS=(gfx803 gfx906 gfx1010 gfx1030)
INTEL_TARGETS=(tgllp dg2)
VECTOR_SIZES=(1 2 3 4 8 16)

missing=0
need() { # tool-or-file, Debian package
  if [ -e "$1" ] || command -v "$1" > /dev/null 2>&1; then return; fi
  echo "MISSING: $1 (Debian package $2)"
  missing=1
}
need clang-15 clang-15
need /usr/lib/llvm-15/bin/ld.lld lld-15
need readelf binutils
need ocloc intel-opencl-icd
need "$CLC_NVPTX" libclc-15
for f in opencl ocml ockl oclc_daz_opt_off oclc_unsafe_math_off oclc_finite_only_off \
         oclc_correctly_rounded_sqrt_on oclc_wavefrontsize64_on oclc_abi_version_400; do
  need "$ROCM_BC/$f.bc" rocm-device-libs
done
for t in "${AMD_TARGETS[@]}"; do need "$ROCM_BC/oclc_isa_version_${t#gfx}.bc" rocm-device-libs; done
if [ $missing -ne 0 ]; then
  echo "gpu compile check FAILED: tools missing (bash tools/install_deps.sh installs them)"
  exit 1
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# The options of cl_compose_build_options: "-O3" for every device but
# NVIDIA's, "-DCL_GPU_SIEVE" with the device sieve; then the class count
# that cl_build passes to every build.
NUM_CLASSES=$(awk '$1 == "#define" && $2 == "NUM_CLASSES" { print $3 }' ../src/common/class_count.h)
korvex_options() { # vendor vector_size sieve(0/1)
  local o="-I. -DVECTOR_SIZE=$2"
  [ "$1" = nvidia ] || o+=" -O3"
  o+=" -DMORE_CLASSES"
  [ "$3" = 1 ] && o+=" -DCL_GPU_SIEVE"
  echo "$o -DKX_NUM_CLASSES=$NUM_CLASSES"
}

# Jobs "vendor target vector_size", in the order they are printed.
list=()
for v in "${VECTOR_SIZES[@]}"; do
  for t in "${AMD_TARGETS[@]}"; do
    if [ $all = 1 ] || [ "$t" = gfx906 ] || [ "$v" = 4 ]; then list+=("amd $t $v"); fi
  done
  for t in "${INTEL_TARGETS[@]}"; do
    if [ $all = 1 ] || [ "$t$v" = tgllp4 ] || [ "$t$v" = dg21 ]; then list+=("intel $t $v"); fi
  done
  list+=("nvidia nvptx64 $v")
done

# The preprocessed program of a job: the two sieve modes share one build
# when theirs are the same.
# A program that fails to preprocess gets a key of its own, and its build
# reports the error.
preprocessed_key() { # vendor target vector_size sieve
  local triple opts
  case "$1" in
    amd) triple="amdgcn-amd-amdhsa -mcpu=$2 -nogpulib" ;;
    intel) triple=spir64 ;;
    nvidia) triple=nvptx64-unknown-nvidiacl ;;
  esac
  opts=$(korvex_options "$1" "$3" "$4")
  # shellcheck disable=SC2086
  if clang-15 -E -P -x cl -cl-std=CL1.2 -target $triple ${opts//-O3/} korvex_Kernels.cl > "$work/pp" 2> /dev/null; then
    md5sum < "$work/pp" | cut -c1-32
  else
    echo "unpreprocessed $*"
  fi
}

# Builds one job into $work/<name>.{log,res}: res holds "ok" or "FAILED ..."
# and then one line per kernel with its figures.
build_one() { # vendor target vector_size sieve name
  local vendor=$1 target=$2 vs=$3 sieve=$4 out=$work/$5 opts rc start
  opts=$(korvex_options "$vendor" "$vs" "$sieve")
  start=$(date +%s)
  case "$vendor" in
    amd)
      # shellcheck disable=SC2086
      clang-15 -x cl -cl-std=CL1.2 -target amdgcn-amd-amdhsa -mcpu="$target" --rocm-device-lib-path="$ROCM_BC" \
        $opts -Wl,--no-undefined -Rpass-analysis=kernel-resource-usage -o "$out.co" korvex_Kernels.cl \
        > "$out.log" 2>&1
      rc=$?
      if [ $rc -eq 0 ]; then
        # symbol 0 is the null entry; any other undefined symbol fails
        if readelf -sW "$out.co" | awk '$7 == "UND" && $8 != ""' | grep -q .; then
          echo "undefined symbols:" >> "$out.log"
          readelf -sW "$out.co" | awk '$7 == "UND" && $8 != ""' >> "$out.log"
          rc=1
        fi
      fi
      {
        [ $rc -eq 0 ] && echo "ok $(( $(date +%s) - start ))" || echo "FAILED"
        awk '/remark: Function Name:/ {k=$(NF-1)}
             /remark: +SGPRs:/ {s[k]=$(NF-1)} /remark: +VGPRs:/ {v[k]=$(NF-1)}
             /ScratchSize/ {sc[k]=$(NF-1)} /Occupancy/ {o[k]=$(NF-1)}
             /SGPRs Spill:/ {ss[k]=$(NF-1)} /VGPRs Spill:/ {vs[k]=$(NF-1); order[n++]=k}
             END {for (i = 0; i < n; i++) {k=order[i]; if (o[k] == 0) continue # a helper, not a kernel
                  printf "%-22s VGPRs %3d  SGPRs %3d  scratch %5d  spills %d/%d  waves %2d\n",
                         k, v[k], s[k], sc[k], vs[k], ss[k], o[k]}}' "$out.log"
      } > "$out.res"
      ;;
    intel)
      local o3=""
      ocloc compile -file korvex_Kernels.cl -device "$target" -options "$opts" -out_dir "$out.d" -output k \
        > "$out.log" 2>&1
      rc=$?
      if [ $rc -ne 0 ] && grep -q "Unrecognized build options: -O3" "$out.log"; then
        # as korvex: its own options are tried once more without -O3
        o3=" (rejects -O3, built without it)"
        ocloc compile -file korvex_Kernels.cl -device "$target" -options "${opts/ -O3/}" -out_dir "$out.d" \
          -output k > "$out.log" 2>&1
        rc=$?
      fi
      grep -q "^Build succeeded" "$out.log" || rc=1
      {
        [ $rc -eq 0 ] && echo "ok $(( $(date +%s) - start ))$o3" || echo "FAILED"
        sed -n 's/^warning: kernel \([^ ]*\) *compiled \(SIMD[0-9]*\) allocated \([0-9]*\) regs and spilled around \([0-9]*\).*/\1 \2 \3 \4/p' \
          "$out.log" | while read -r k simd regs spill; do
          printf "%-22s %s, %s registers, spilled around %s\n" "$k" "$simd" "$regs" "$spill"
        done
      } > "$out.res"
      ;;
    nvidia)
      # korvex gives NVIDIA no -O3, and its compiler optimises unless told
      # -cl-opt-disable; clang's own default is not to, hence -O2.
      # shellcheck disable=SC2086
      clang-15 -x cl -cl-std=CL1.2 -target nvptx64-unknown-nvidiacl -O2 -Xclang -mlink-builtin-bitcode \
        -Xclang "$CLC_NVPTX" $opts -S -o "$out.ptx" korvex_Kernels.cl > "$out.log" 2>&1
      rc=$?
      if [ $rc -eq 0 ] && grep -q '^\.extern \.func' "$out.ptx"; then
        echo "functions without a definition:" >> "$out.log"
        grep '^\.extern \.func' "$out.ptx" >> "$out.log"
        rc=1
      fi
      {
        [ $rc -eq 0 ] && echo "ok $(( $(date +%s) - start ))" || echo "FAILED"
        [ $rc -eq 0 ] && awk '/^\.visible \.entry/ {k=$3; sub(/\(.*/, "", k); d[k]=0; order[n++]=k}
             /^(\.visible |\.weak )?\.func/ {k=""}
             /__local_depot[0-9]*\[/ && k != "" {x=$0; sub(/.*\[/, "", x); sub(/\].*/, "", x); d[k]=x}
             END {for (i = 0; i < n; i++) printf "%-22s private stack %d bytes\n", order[i], d[order[i]]}' "$out.ptx"
      } > "$out.res"
      ;;
  esac
  rm -rf "$out.co" "$out.d" "$out.ptx"
  return 0
}

# One build per distinct (vendor, target, preprocessed program).
declare -A first_of
builds=()
names=()
for j in "${list[@]}"; do
  read -r vendor target vs <<< "$j"
  for sieve in 1 0; do
    name="${vendor}_${target}_v${vs}_s${sieve}"
    key="$vendor $target $(preprocessed_key "$vendor" "$target" "$vs" "$sieve")"
    names+=("$name")
    if [ -z "${first_of[$key]:-}" ]; then
      first_of[$key]=$name
      builds+=("$vendor $target $vs $sieve $name")
    else
      echo "${first_of[$key]}" > "$work/$name.same"
    fi
  done
done

start=$(date +%s)
running=0
for b in "${builds[@]}"; do
  # shellcheck disable=SC2086
  build_one $b &
  running=$((running + 1))
  if [ $running -ge "$jobs" ]; then wait -n; running=$((running - 1)); fi
done
wait

status=0
for name in "${names[@]}"; do
  IFS=_ read -r vendor target vs sieve <<< "$name"
  label="$vendor $target VectorSize=${vs#v} $([ "$sieve" = s1 ] && echo "device sieve" || echo "host sieve")"
  if [ -f "$work/$name.same" ]; then
    same=$(cat "$work/$name.same")
    echo "== $label: the same program as with the $([ "${same##*_}" = s1 ] && echo device || echo host) sieve, $(head -1 "$work/$same.res" | cut -d' ' -f1)"
    grep -q '^ok' "$work/$same.res" || status=1
    continue
  fi
  res=$work/$name.res
  read -r verdict secs rest < "$res"
  if [ "$verdict" = ok ]; then
    echo "== $label: ok (${secs} s)${rest:+ $rest}"
    tail -n +2 "$res" | sed 's/^/   /'
  else
    status=1
    echo "== $label: FAILED, options \"$(korvex_options "$vendor" "${vs#v}" "${sieve#s}")\""
    grep -v 'remark:\|^ *\^\|^KX_KERNEL\|^\[' "$work/$name.log" | head -40 | sed 's/^/   /'
  fi
done
echo "gpu compile check: ${#builds[@]} builds in $(( $(date +%s) - start )) s with $jobs jobs"
if [ $status -eq 0 ]; then echo "gpu compile check passed"; else echo "gpu compile check FAILED"; fi
exit $status
