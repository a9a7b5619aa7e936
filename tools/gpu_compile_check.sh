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
# Besides building, it checks properties of the code the compilers make:
#   AMD     the squaring loop of each core of 14-bit limbs (the functions
#           kx14_divides_*) has 24-bit multiplies and no quarter-rate 32-bit
#           multiply;
#   NVIDIA  no squaring loop of a trial kernel (an innermost loop with 20 or
#           more 32-bit multiplies) has a 64-bit multiply;
#   Intel   no kernel spills at VectorSize 1 or 2 in the build korvex keeps
#           (a build that spills is made again with 256 registers per
#           thread, as korvex does, and stands where that one does not).
#
# The default builds a representative subset: every VectorSize for gfx906
# and NVIDIA, VectorSize 4 for the other AMD targets, 2 and 4 for Intel
# tgllp, 1 for Intel dg2.  --all builds every target at every VectorSize (1, 2, 3, 4, 8,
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
OBJDUMP=$(command -v llvm-objdump-15 || command -v llvm-objdump-14 || command -v llvm-objdump)
need "${OBJDUMP:-llvm-objdump}" llvm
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

# The innermost loops of a disassembled AMD code object: "function u24
# quarter valu" per loop (a branch back to an address at or below its own,
# with no such loop inside it), counting 24-bit multiplies, quarter-rate
# 32-bit multiplies and all VALU instructions between target and branch.
AMD_LOOPS='
function hex(s,   i, v) { v = 0; s = tolower(s); for (i = 1; i <= length(s); i++) v = v * 16 + index("0123456789abcdef", substr(s, i, 1)) - 1; return v }
function flush(   i, j, inner) {
  for (i = 0; i < nl; i++) {
    inner = 1
    for (j = 0; j < nl; j++)
      if (j != i && ls[j] >= ls[i] && le[j] <= le[i] && (ls[j] != ls[i] || le[j] != le[i])) inner = 0
    if (inner) print fn, lu[i], lq[i], lv[i]
  }
  nl = 0; n = 0
}
/^[0-9a-f]+ <[^>]+>:$/ { flush(); fn = $2; gsub(/[<>:]/, "", fn); base = hex($1); next }
/\/\/ [0-9A-F]+:/ {
  split($0, parts, "// "); split(parts[2], w, ":"); addr = hex(w[1])
  n++; op[n] = $1; ad[n] = addr
  if ($1 ~ /^s_(cbranch|branch)/ && match($0, /<[^>+]+\+0x[0-9a-f]+>/)) {
    t = substr($0, RSTART + 1, RLENGTH - 2); sub(/.*\+0x/, "", t); tgt = base + hex(t)
    if (tgt <= addr) {
      u = 0; q = 0; v = 0
      for (i = 1; i <= n; i++) if (ad[i] >= tgt) {
        if (op[i] ~ /^v_/) v++
        if (op[i] ~ /u24/) u++
        if (op[i] ~ /^v_(mad_u64_u32|mad_i64_i32|mul_lo_u32|mul_lo_i32|mul_hi_u32|mul_hi_i32)/) q++
      }
      ls[nl] = tgt; le[nl] = addr; lu[nl] = u; lq[nl] = q; lv[nl] = v; nl++
    }
  }
}
END { flush() }'

# The innermost loops of a PTX file: "function mul32 mul64" per loop (a
# label that a later branch jumps back to, no such loop inside), counting
# 32-bit multiplies and 64 x 64-bit multiplies between label and branch.
PTX_LOOPS='
function flush(   i, j, inner) {
  for (i = 0; i < nl; i++) {
    inner = 1
    for (j = 0; j < nl; j++)
      if (j != i && ls[j] >= ls[i] && le[j] <= le[i] && (ls[j] != ls[i] || le[j] != le[i])) inner = 0
    if (inner) print fn, lm32[i], lm64[i]
  }
  nl = 0
}
/^\.visible \.entry|^\.func|^\.entry/ { flush(); fn = $0; sub(/\(.*/, "", fn); n = split(fn, a, " "); fn = a[n]; delete at; line = 0 }
{ line++; body[line] = $0 }
substr($0, 1, 6) == "$L__BB" && /:$/ { l = $1; sub(/:$/, "", l); at[l] = line }
/bra/ && index($NF, "$L__BB") == 1 {
  t = $NF; sub(/;$/, "", t)
  if (t in at) {
    m32 = 0; m64 = 0
    for (i = at[t]; i <= line; i++) {
      if (body[i] ~ /(mad|mul)(\.lo|\.hi|\.wide)?\.[su]32|(mad|mul)24/) m32++
      if (body[i] ~ /(mad|mul)\.(lo|hi)\.[su]64/) m64++
    }
    ls[nl] = at[t]; le[nl] = line; lm32[nl] = m32; lm64[nl] = m64; nl++
  }
}
END { flush() }'

# Jobs "vendor target vector_size", in the order they are printed.
list=()
for v in "${VECTOR_SIZES[@]}"; do
  for t in "${AMD_TARGETS[@]}"; do
    if [ $all = 1 ] || [ "$t" = gfx906 ] || [ "$v" = 4 ]; then list+=("amd $t $v"); fi
  done
  for t in "${INTEL_TARGETS[@]}"; do
    if [ $all = 1 ] || [ "$t$v" = tgllp4 ] || [ "$t$v" = tgllp2 ] || [ "$t$v" = dg21 ]; then list+=("intel $t $v"); fi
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
      if [ $rc -eq 0 ]; then
        "$OBJDUMP" -d --mcpu="$target" "$out.co" | awk "$AMD_LOOPS" | grep '^kx14_divides_' > "$out.loops"
        if ! grep -q . "$out.loops"; then
          echo "no core of 14-bit limbs (kx14_divides_*) in the code object" >> "$out.log"
          rc=1
        fi
        while read -r f u q v; do
          if [ "$u" -eq 0 ] || [ "$q" -ne 0 ]; then
            echo "$f: squaring loop with $u 24-bit and $q quarter-rate multiplies ($v VALU)" >> "$out.log"
            rc=1
          fi
        done < "$out.loops"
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
      local grf=""
      if [ $rc -eq 0 ] && grep -q "spilled around" "$out.log"; then
        # as korvex: a build that spills is made once more with 256
        # registers per thread, and stands where that one spills no more
        ocloc compile -file korvex_Kernels.cl -device "$target" -options "${opts/ -O3/} -cl-intel-256-GRF-per-thread" \
          -out_dir "$out.grf.d" -output k > "$out.grf.log" 2>&1
        if grep -q "^Build succeeded" "$out.grf.log" && ! grep -q "spilled around" "$out.grf.log"; then
          grf=" (spilled with 128 registers per thread, built with 256)"
          mv "$out.grf.log" "$out.log"
        fi
      fi
      if [ "$vs" -le 2 ] && grep -q "spilled around" "$out.log"; then
        echo "kernels spill at VectorSize $vs" >> "$out.log"
        rc=1
      fi
      {
        [ $rc -eq 0 ] && echo "ok $(( $(date +%s) - start ))$o3$grf" || echo "FAILED"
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
      if [ $rc -eq 0 ]; then
        awk "$PTX_LOOPS" "$out.ptx" | awk '$2 >= 20' > "$out.loops"
        if ! grep -q . "$out.loops"; then
          echo "no squaring loop found in the PTX" >> "$out.log"
          rc=1
        elif awk '$3 > 0' "$out.loops" | grep -q .; then
          echo "squaring loops with 64-bit multiplies:" >> "$out.log"
          awk '$3 > 0' "$out.loops" | sort -u >> "$out.log"
          rc=1
        fi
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
  rm -rf "$out.co" "$out.d" "$out.ptx" "$out.loops"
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
