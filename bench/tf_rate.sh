#!/usr/bin/env bash
# Throughput of the whole program, as korvex itself reports it: one fixed
# assignment per kernel family, each with the host sieve and with the device
# sieve, on the PoCL CPU device.  Each run is stopped by one interrupt after
# SECONDS seconds (default 60); the figures are the mean of the progress
# lines after the first few classes, and "stage" is the program's own
# figure for the whole stage when it ends within the time (a class of a
# short stage takes a few milliseconds, which the progress line measures
# only to the millisecond).
#
#   bash bench/tf_rate.sh [seconds] [build dir]
set -euo pipefail
seconds=${1:-60}
build=${2:-build}
build=$(cd "$build" && pwd)

# exponent bit_min bit_max: a 58-62 bit stage (cl_mg62 on a CPU), 62-63
# (cl_barrett15_69), 66-67 (cl_barrett32_77) and 72-73 (cl_barrett32_88 /
# cl_barrett15_73).
assignments=("66362159 58 59" "66362159 62 63" "66362159 66 67" "66362159 72 73")
# KX_ASSIGNMENTS="66362159 62 63;66362159 66 67" runs only those.
if [ -n "${KX_ASSIGNMENTS:-}" ]; then IFS=';' read -r -a assignments <<< "$KX_ASSIGNMENTS"; fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cp "$build"/korvex "$build"/*.cl "$work"/

printf '%-24s %-10s %-22s %12s %14s %12s\n' assignment sieve kernel "M cand/s" "GHz-d/day" "stage"
for a in "${assignments[@]}"; do
  for gpu in 0 1; do
    dir="$work/run"
    rm -rf "$dir"; mkdir "$dir"; cp "$work"/korvex "$work"/*.cl "$dir"/
    printf 'SieveOnGPU=%s\nSievePrimesAdjust=1\nProgressFormat=%%C %%r %%g\nProgressHeader=\nCheckpoints=0\n' \
      "$gpu" > "$dir/korvex.ini"
    # KX_SETTINGS="A=1;B=2" adds setting lines.
    if [ -n "${KX_SETTINGS:-}" ]; then tr ';' '\n' <<< "$KX_SETTINGS" >> "$dir/korvex.ini"; fi
    (cd "$dir" && exec ./korvex -d 11 -tf $a > out.txt 2>&1) &
    pid=$!
    sleep "$seconds"
    kill -INT $pid 2>/dev/null || true
    wait $pid || true
    kernel=$(sed -n 's/^Using GPU kernel "\(.*\)"/\1/p' "$dir/out.txt" | tail -1)
    # Progress lines "class rate ghzd"; skip the first five classes.
    read -r rate ghzd < <(awk 'NF==3 && $1 ~ /^[0-9]+$/ {n++; if (n>5) {r+=$2; g+=$3; m++}}
                              END {if (m) printf "%.1f %.2f\n", r/m, g/m; else print "n.a. n.a."}' "$dir/out.txt")
    # A stage that ends within the time gives its whole-stage figure.
    stage=$(sed -n 's/^tf(): total time spent: .*(\([0-9.]*\) GHz-days \/ day)/\1/p' "$dir/out.txt" | tail -1)
    printf '%-24s %-10s %-22s %12s %14s %12s\n' "M${a// /:}" "$([ "$gpu" = 1 ] && echo device || echo host)" \
      "${kernel:-none}" "$rate" "$ghzd" "${stage:--}"
  done
done
echo "cores: $(nproc)"
