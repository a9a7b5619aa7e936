#!/usr/bin/env bash
# Fails (exit 1) when a C++ file of src/, tests/, bench/ or fuzz/ is not
# formatted as .clang-format says, naming each such file and the first
# lines clang-format would change.  Other versions of clang-format format
# some constructs differently, so version 14 is required.
#
#   bash tools/format_check.sh            # check
#   bash tools/format_check.sh --fix      # format those files in place
#
# Environment: CLANG_FORMAT (the program, default clang-format-14, else
# clang-format).
set -euo pipefail
cd "$(dirname "$0")/.."

format=${CLANG_FORMAT:-}
if [ -z "$format" ]; then
  if command -v clang-format-14 >/dev/null; then format=clang-format-14; else format=clang-format; fi
fi
version=$("$format" --version | sed -n 's/.*version \([0-9][0-9]*\)\..*/\1/p')
if [ "$version" != 14 ]; then
  echo "format_check: $format is version ${version:-unknown}, not 14" >&2
  exit 2
fi

mapfile -t files < <(find src tests bench fuzz -type f \( -name '*.cpp' -o -name '*.h' \) | LC_ALL=C sort)
if [ "${1:-}" = "--fix" ]; then
  "$format" -i --style=file "${files[@]}"
  exit 0
fi

bad=0
for f in "${files[@]}"; do
  if ! "$format" --style=file --dry-run --Werror "$f" >/dev/null 2>&1; then
    echo "format_check: $f is not formatted:"
    "$format" --style=file "$f" | diff -U0 "$f" - | sed -n '3,8p' || true
    bad=$((bad + 1))
  fi
done
if [ $bad -ne 0 ]; then
  echo "format_check: $bad of ${#files[@]} files not formatted (bash tools/format_check.sh --fix)"
  exit 1
fi
echo "format_check: ${#files[@]} files formatted"
