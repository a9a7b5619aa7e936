#!/usr/bin/env bash
# The include graph between the folders of src/: one line per folder with
# the folders its files include, then "no cycle" or the folders on a cycle
# (exit status 1).  The run-state record, driver/mystuff.h, may be included
# from every folder and is left out.  An include is a line
#   #include "<folder>/<file>"
# naming a folder of src/; an include without a folder is of the same folder.
# --pending FOLDER leaves the includes made by FOLDER out of the cycle
# check (they are still printed), for a folder whose includes are being
# reworked; the output names it.
#   usage: tools/include_graph.sh [--pending FOLDER]... [src-dir]
set -euo pipefail
pending=()
while [ $# -gt 0 ] && [ "$1" = "--pending" ]; do
  pending+=("$2")
  shift 2
done
src=${1:-"$(dirname "$0")/../src"}
cd "$src"

folders=$(find . -mindepth 1 -maxdepth 1 -type d -printf '%f\n' | sort)
edges=$(
  find . -type f \( -name '*.h' -o -name '*.cpp' \) -printf '%P\n' | sort | while read -r file; do
    from=${file%%/*}
    sed -n 's/^[[:space:]]*#[[:space:]]*include[[:space:]]*"\([^"/]*\)\/[^"]*".*/\1 &/p' "$file" |
      while read -r to line; do
        case "$line" in *'"driver/mystuff.h"'*) continue ;; esac
        [ -d "$to" ] && [ "$to" != "$from" ] && echo "$from $to"
      done
  done | sort -u
)

for f in $folders; do
  deps=$(awk -v f="$f" '$1 == f { printf " %s", $2 }' <<<"$edges")
  echo "$f ->${deps:- (nothing)}"
done

checked=$edges
for f in "${pending[@]}"; do
  echo "pending: the includes of $f/ are not checked for cycles"
  checked=$(awk -v f="$f" '$1 != f' <<<"$checked")
done

# tsort names the folders of each cycle on standard error.
loops=$( { printf '%s\n' "$checked"; for f in $folders; do echo "$f $f"; done; } | tsort 2>&1 >/dev/null || true)
if [ -n "$loops" ]; then
  echo "include cycles (each line a cycle: every folder includes the next, the last the first):"
  awk '/input contains a loop/ { if (c != "") print "  " c; c = ""; next }
       { sub(/^tsort: /, ""); c = c == "" ? $0 : c " -> " $0 }
       END { if (c != "") print "  " c }' <<<"$loops"
  exit 1
fi
echo "no cycle"
