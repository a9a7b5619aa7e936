#!/usr/bin/env bash
# Two builds of korvex side by side on the PoCL CPU device: the GHz-days per
# day of whole stages at 1 thread and at 8 threads, with the host sieve and
# with the device sieve, in one interleaved run (A B A B ... for every case,
# REPS repetitions, medians), so that a change is measured against its base
# on the same machine at the same time.
#
#   bash bench/tf_compare.sh BUILD_A [BUILD_B] [REPS]
#
# Each figure comes twice: "own" from korvex's own "tf(): total time spent"
# (the stage without the program's start-up), "whole" from the wall time of
# the whole run (start-up, self-test and exit included).  The stage credit is
# the program's own figure (its GHz-days per day times its own time).  Every
# run must end its stage ("tf(): total time spent" and a "no factor" line),
# or the script stops.  Checkpoints are off; the kernel cache of each build
# is filled by an untimed run of every stage before the timed ones.
#
# Environment:
#   KX_CORES    cores of the multi-thread runs (default 7-14); the 1-thread
#               runs use the first core of the list
#   KX_THREADS  thread counts to run (default "1 8"); a count above the
#               number of cores in KX_CORES is an error
#   KX_SIEVES   "device host" (default) or one of them
#   KX_ASSIGNMENTS  stages, ';'-separated "exponent bit_min bit_max"
#               (default "66362159 62 63;1000000007 66 67")
#   KX_SETTINGS extra korvex.ini lines, ';'-separated (both builds)
#   KX_LOCK     lock file taken around every single timed run (default
#               /tmp/kx_bench.lock, so that other benchmark users interleave
#               with this one run by run); empty: no lock.  Do not run this
#               script itself under the same lock: it would wait for itself.
#   KX_LOG      keep every run's output in this directory
#   KX_POCL_CPU PoCL compiles for this CPU instead of the host's (e.g.
#               haswell: the AVX2 forms on an AVX-512 machine) in both
#               builds: POCL_LLVM_CPU_NAME, and POCL_KERNELLIB_NAME, the
#               builtin library a distribution's PoCL takes the CPU from
#               (avx2 for haswell and the other AVX2 models, avx512 for the
#               AVX-512 ones; KX_POCL_KERNELLIB names another).  A run whose
#               PoCL device is not "pthread-<KX_POCL_CPU>..." stops the script.
#   KX_PLAIN_OPTIONS  1: both builds get as OCLCompileOptions the options
#               korvex composes for a CPU device on PoCL but -DKX_IFMA=1
#               ("-I. -DVECTOR_SIZE=<VectorSize of KX_SETTINGS, else 4>
#               -DMORE_CLASSES", with "-DCL_GPU_SIEVE" for the device sieve):
#               a build from before the IFMA core followed the compiler's
#               target (d55f6ef) cannot build on a host with IFMA under PoCL
#               set to an AVX2 CPU otherwise.  The fixed korvex builds the
#               same program there with its own options.
#   KX_KERNEL_OPTIONS_A, KX_KERNEL_OPTIONS_B  kernel build options added
#               for build A or B to those of KX_PLAIN_OPTIONS (which the
#               build then gets): one build given twice compares two forms of
#               its kernels, e.g. KX_KERNEL_OPTIONS_B="-DKXV_SIDE=0" the
#               one-word core without its scalar side.  The IFMA core needs
#               -DKX_IFMA=1 there where the compiler's CPU model lacks IFMA.
# Every run's PoCL device is printed beside its figures.
set -euo pipefail

if [ $# -lt 1 ]; then
  echo "usage: $0 BUILD_A [BUILD_B] [REPS]" >&2
  exit 2
fi
build_a=$(cd "$1" && pwd)
build_b=""
if [ $# -ge 2 ] && [ -n "$2" ]; then build_b=$(cd "$2" && pwd); fi
reps=${3:-3}
cores=${KX_CORES:-7-14}
threads_list=${KX_THREADS:-"1 8"}
sieves=${KX_SIEVES:-"device host"}
lock=${KX_LOCK-/tmp/kx_bench.lock}
pocl_cpu=${KX_POCL_CPU:-}
pocl_env=()
if [ -n "$pocl_cpu" ]; then
  kernellib=${KX_POCL_KERNELLIB:-}
  if [ -z "$kernellib" ]; then
    case "$pocl_cpu" in
      haswell | broadwell | skylake | alderlake | znver1 | znver2 | znver3) kernellib=avx2 ;;
      skylake-avx512 | cascadelake | cooperlake | icelake-* | tigerlake | sapphirerapids | znver4) kernellib=avx512 ;;
      *) echo "KX_POCL_CPU=$pocl_cpu: no builtin library known for it, set KX_POCL_KERNELLIB" >&2; exit 2 ;;
    esac
  fi
  pocl_env=(POCL_LLVM_CPU_NAME="$pocl_cpu" POCL_KERNELLIB_NAME="$kernellib")
fi
assignments=("66362159 62 63" "1000000007 66 67")
if [ -n "${KX_ASSIGNMENTS:-}" ]; then IFS=';' read -r -a assignments <<< "$KX_ASSIGNMENTS"; fi

# The cores of a taskset list ("7-14", "0,2,4-6") one per line.
core_list=$(tr ',' '\n' <<< "$cores" | awk -F- '{ if (NF == 2) for (i = $1; i <= $2; i++) print i; else print $1 }')
ncores=$(wc -l <<< "$core_list")
first_core=$(head -1 <<< "$core_list")
for t in $threads_list; do
  if [ "$t" -gt "$ncores" ]; then
    echo "$t threads need $t cores, KX_CORES=$cores has $ncores" >&2
    exit 2
  fi
done

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
builds=(A)
[ -n "$build_b" ] && builds+=(B)
for b in "${builds[@]}"; do
  src=$build_a
  [ "$b" = B ] && src=$build_b
  mkdir -p "$work/$b/cache"
  cp "$src"/korvex "$src"/*.cl "$work/$b"/
  git -C "$src" log -1 --format='%h %s' 2>/dev/null | cut -c1-70 > "$work/$b/commit" || true
done

# Cores for t threads: the first t of the list.
# The kernel build options KX_KERNEL_OPTIONS_A or _B add for build $1.
kernel_options() { if [ "$1" = B ]; then echo "${KX_KERNEL_OPTIONS_B:-}"; else echo "${KX_KERNEL_OPTIONS_A:-}"; fi; }

cores_for() { head -"$1" <<< "$core_list" | paste -sd, -; }

# run BUILD THREADS SIEVE(0/1) "EXP BMIN BMAX" OUTFILE: one run in a fresh
# directory; prints "own_seconds own_rate wall_seconds".
run_one() {
  local b=$1 t=$2 gpu=$3 a=$4 out=$5
  local dir="$work/run"
  rm -rf "$dir"; mkdir "$dir"
  cp "$work/$b"/korvex "$work/$b"/*.cl "$dir"/
  printf 'SieveOnGPU=%s\nCheckpoints=0\n' "$gpu" > "$dir/korvex.ini"
  if [ -n "${KX_SETTINGS:-}" ]; then tr ';' '\n' <<< "$KX_SETTINGS" >> "$dir/korvex.ini"; fi
  local extra
  extra=$(kernel_options "$b")
  if [ "${KX_PLAIN_OPTIONS:-0}" = 1 ] || [ -n "$extra" ]; then
    local vs
    vs=$(tr ';' '\n' <<< "${KX_SETTINGS:-}" | sed -n 's/^VectorSize=//p' | tail -1)
    printf 'OCLCompileOptions=-I. -DVECTOR_SIZE=%s -DMORE_CLASSES%s%s\n' "${vs:-4}" \
      "$([ "$gpu" = 1 ] && echo " -DCL_GPU_SIEVE")" "${extra:+ $extra}" >> "$dir/korvex.ini"
  fi
  local set
  set=$(cores_for "$t")
  local -a cmd=(env "${pocl_env[@]}" POCL_CACHE_DIR="$work/$b/cache" POCL_MAX_PTHREAD_COUNT="$t"
                taskset -c "$set" bash -c 'cd "$1"; s=$(date +%s.%N); ./korvex -d 11 -tf $2 > out.txt 2>&1; rc=$?; e=$(date +%s.%N); echo "$s $e $rc" > wall.txt' _ "$dir" "$a")
  if [ -n "$lock" ]; then flock "$lock" "${cmd[@]}"; else "${cmd[@]}"; fi
  cp "$dir/out.txt" "$out"
  local s e rc
  read -r s e rc < "$dir/wall.txt"
  if [ "$rc" != 0 ] || ! grep -q '^tf(): total time spent' "$out" || ! grep -q '^no factor for' "$out"; then
    echo "run did not end its stage (build $b, $t threads, SieveOnGPU=$gpu, $a, exit $rc):" >&2
    tail -20 "$out" >&2
    exit 1
  fi
  # the device from the device report ("  name   pthread-haswell-AMD EPYC (AuthenticAMD)")
  local device
  device=$(awk '/^OpenCL device info/ { f = 1; next }
                f && /^  name / { sub(/^  name +/, ""); sub(/ \([^)]*\)$/, ""); print; exit }' "$out")
  if [ -n "$pocl_cpu" ] && [[ "$device" != "pthread-$pocl_cpu"* ]]; then
    echo "KX_POCL_CPU=$pocl_cpu, but the PoCL device is \"$device\" (build $b): PoCL ignored the setting" >&2
    exit 1
  fi
  # "tf(): total time spent: [1m ]12.345s (123.45 GHz-days / day)"
  awk -v s="$s" -v e="$e" '/^tf\(\): total time spent/ {
      own = 0
      for (i = 5; i <= NF; i++) {
        v = $i
        if (v ~ /^[0-9.]+d$/) own += 86400 * substr(v, 1, length(v) - 1)
        else if (v ~ /^[0-9.]+h$/) own += 3600 * substr(v, 1, length(v) - 1)
        else if (v ~ /^[0-9.]+m$/) own += 60 * substr(v, 1, length(v) - 1)
        else if (v ~ /^[0-9.]+s$/) own += substr(v, 1, length(v) - 1)
        else if (v ~ /^\([0-9.]+$/) rate = substr(v, 2)
      }
      printf "%.3f %s %.3f\n", own, rate, e - s
    }' "$out" | sed "s|\$| $device|"
}

median() { sort -g | awk '{ v[NR] = $1 } END { if (NR % 2) print v[(NR + 1) / 2]; else print (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

log=${KX_LOG:-$work/log}
mkdir -p "$log"
results="$work/results"
: > "$results"

echo "cores ${cores} (1 thread: core ${first_core}); $(grep -m1 'model name' /proc/cpuinfo | sed 's/.*: //')"
for b in "${builds[@]}"; do
  opts=$(kernel_options "$b")
  echo "build $b: $( [ "$b" = A ] && echo "$build_a" || echo "$build_b") ($(cat "$work/$b/commit"))${opts:+, kernel options added: $opts}"
done

# Fill each build's kernel cache for both sieves: every stage once, untimed,
# on all the cores.  PoCL builds a kernel's work-group function anew for
# each size of launch it meets (in the cache as "256-1-1-goffs0",
# "4096-1-1-goffs0-smallgrid" and the like), so a short stage of other bit
# levels leaves the first timed run of a stage to build some of its own:
# about 0.7 s, a fifth of an 8-thread stage.
for b in "${builds[@]}"; do
  for sv in $sieves; do
    gpu=0; [ "$sv" = device ] && gpu=1
    for a in "${assignments[@]}"; do
      read -r _ _ _ device < <(run_one "$b" "$ncores" "$gpu" "$a" "$log/warm-$b-$sv.txt")
    done
    echo "build $b, $sv sieve: PoCL device \"$device\"${pocl_cpu:+ (${pocl_env[*]})}"
  done
done

for ((r = 1; r <= reps; r++)); do
  for a in "${assignments[@]}"; do
    for t in $threads_list; do
      for sv in $sieves; do
        gpu=0; [ "$sv" = device ] && gpu=1
        for b in "${builds[@]}"; do
          tag="M${a// /_}-t$t-$sv-$b-r$r"
          read -r own rate wall device < <(run_one "$b" "$t" "$gpu" "$a" "$log/$tag.txt")
          # credit from the program's own rate and time; whole = credit per wall day
          whole=$(awk -v o="$own" -v g="$rate" -v w="$wall" 'BEGIN { printf "%.2f", g * o / w }')
          echo "$a|$t|$sv|$b|$own|$rate|$wall|$whole" >> "$results"
          printf '  rep %d  %-20s %2s thr %-6s %s: own %8.3f s %8.2f GHz-d/day, whole %8.3f s %8.2f GHz-d/day  %s\n' \
            "$r" "M${a// /:}" "$t" "$sv" "$b" "$own" "$rate" "$wall" "$whole" "$device" >&2
        done
      done
    done
  done
done

# Table of medians.  "/thr" is the figure per thread; "keep" is the 8-thread
# (or largest count) figure over that count times the 1-thread figure.
med() { awk -F'|' -v a="$1" -v t="$2" -v s="$3" -v b="$4" -v c="$5" '$1 == a && $2 == t && $3 == s && $4 == b { print $c }' "$results" | median; }
echo
printf '%-22s %4s %-7s | %9s %9s %8s %8s' stage thr sieve "A own" "A whole" "A own s" "A /thr"
[ -n "$build_b" ] && printf ' | %9s %9s %8s %8s | %6s %6s' "B own" "B whole" "B own s" "B /thr" "B/A own" "whole"
echo
for a in "${assignments[@]}"; do
  for t in $threads_list; do
    for sv in $sieves; do
      ga=$(med "$a" "$t" "$sv" A 6); wa=$(med "$a" "$t" "$sv" A 8); oa=$(med "$a" "$t" "$sv" A 5)
      printf '%-22s %4s %-7s | %9.2f %9.2f %8.3f %8.2f' "M${a// /:}" "$t" "$sv" "$ga" "$wa" "$oa" "$(awk -v g="$ga" -v t="$t" 'BEGIN { print g / t }')"
      if [ -n "$build_b" ]; then
        gb=$(med "$a" "$t" "$sv" B 6); wb=$(med "$a" "$t" "$sv" B 8); ob=$(med "$a" "$t" "$sv" B 5)
        printf ' | %9.2f %9.2f %8.3f %8.2f | %6.2f %6.2f' "$gb" "$wb" "$ob" "$(awk -v g="$gb" -v t="$t" 'BEGIN { print g / t }')" \
          "$(awk -v x="$gb" -v y="$ga" 'BEGIN { print x / y }')" "$(awk -v x="$wb" -v y="$wa" 'BEGIN { print x / y }')"
      fi
      echo
    done
  done
done
# Thread scaling: own rate at the largest count over count x 1-thread rate.
set -- $threads_list
tmax=${!#}
if [ "$1" = 1 ] && [ "$tmax" != 1 ]; then
  echo
  echo "scaling (own GHz-d/day at $tmax threads / ($tmax x 1 thread)):"
  for a in "${assignments[@]}"; do
    for sv in $sieves; do
      line=$(printf '  %-22s %-7s' "M${a// /:}" "$sv")
      for b in "${builds[@]}"; do
        g1=$(med "$a" 1 "$sv" "$b" 6); gt=$(med "$a" "$tmax" "$sv" "$b" 6)
        line+=$(printf '  %s %5.1f %%' "$b" "$(awk -v x="$gt" -v y="$g1" -v t="$tmax" 'BEGIN { print 100 * x / (t * y) }')")
      done
      echo "$line"
    done
  done
fi
echo "repetitions: $reps (medians); Checkpoints=0; POCL_MAX_PTHREAD_COUNT=threads under taskset${pocl_cpu:+; ${pocl_env[*]}}"
