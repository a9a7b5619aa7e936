#!/usr/bin/env python3
"""Writes src/engine/selftest_table.cpp from a file of known factors.

Usage: gen_selftest_table.py [KNOWN_FACTORS.tsv [OUTPUT.cpp]]
       gen_selftest_table.py --check [KNOWN_FACTORS.tsv [TABLE.cpp]]

The input defaults to tools/known_factors.tsv, the output to
src/engine/selftest_table.cpp (both relative to the source tree).  With
--check nothing is written: the exit status is 1 when TABLE.cpp differs
from what the input gives.

The input has a header line and then one factor per line: exponent, bit
level and k, separated by tabs, meaning q = 2*k*exponent + 1 divides
2^exponent - 1 and 2^bit_level <= q < 2^(bit_level + 1).

Table layout (SELFTEST_ROWS rows):
  rows 0..2            three fixed 67-bit factors
  rows 0..1558         the -st set: the fixed rows at their places, the other
                       places filled with factors spread evenly over every bit
                       level of the input (each level gets an equal share,
                       levels with fewer factors give up their surplus) and,
                       within a level, evenly over the exponents
  rows 1559..3908      every other factor of the input, by bit level, exponent
  row 3909             a fixed 71-bit factor
The 17 rows of the start-up self-test sit at fixed places inside the -st set.

Every row, fixed or read, is checked with exact integer arithmetic (prime
exponent, 2^p mod q = 1, bit level, k below 2^64); a bad row stops the
generator without writing anything.
"""

import os
import sys

PART_ROWS = 1559

FIRST_ROWS = [
    (50804297, 67, 1777608657747),
    (50725243, 67, 2270235299916),
    (49635893, 67, 2822192209735),
]
LAST_ROW = (9116773, 71, 257907334530612)

# (row index, exponent, bit level, k) in the order the start-up self-test runs.
SIMPLE_ROWS = [
    (646, 60003157, 58, 3404512407),
    (647, 60008017, 58, 3676868648),
    (648, 60009827, 58, 4080970285),
    (30, 50863909, 69, 9428548724480),
    (25, 51375383, 69, 6940180143997),
    (39, 51406301, 70, 13876172279503),
    (57, 47644171, 70, 24735972078953),
    (70, 51038681, 71, 40470748619263),
    (72, 49717271, 71, 44611668558205),
    (73, 50752613, 72, 48930580734708),
    (82, 50908933, 72, 65755731907307),
    (88, 53076719, 73, 120985819416700),
    (106, 53123843, 74, 341136139967028),
    (355, 60009109, 34, 171),
    (358, 60002273, 34, 211),
    (666, 60004333, 63, 136606426127),
    (1547, 3321928703, 90, 216815004777177520),
]


def is_prime(n):
    """Deterministic Miller-Rabin for n < 3.3e24."""
    if n < 2:
        return False
    small = (2, 3, 5, 7, 11, 13, 17, 19, 23, 29, 31, 37, 41)
    for p in small:
        if n % p == 0:
            return n == p
    d, s = n - 1, 0
    while d % 2 == 0:
        d //= 2
        s += 1
    for a in small:
        x = pow(a, d, n)
        if x in (1, n - 1):
            continue
        for _ in range(s - 1):
            x = x * x % n
            if x == n - 1:
                break
        else:
            return False
    return True


def check_row(row, where):
    p, bits, k = row
    problems = []
    if not 0 < p < 2**32:
        problems.append("exponent does not fit 32 bits")
    elif not is_prime(p):
        problems.append("exponent is not prime")
    if not 0 < k < 2**64:
        problems.append("k does not fit 64 bits")
    q = 2 * k * p + 1
    if pow(2, p, q) != 1:
        problems.append("q = 2kp+1 does not divide 2^p-1")
    if not 2**bits <= q < 2**(bits + 1):
        problems.append("q has %d bits, not bit level %d" % (q.bit_length() - 1, bits))
    if problems:
        sys.exit("gen_selftest_table: %s: row (%d, %d, %d) refused: %s"
                 % (where, p, bits, k, "; ".join(problems)))


def read_factors(path):
    rows = []
    with open(path) as f:
        for number, line in enumerate(f, 1):
            fields = line.split()
            if not fields or fields[0] == "exponent":
                continue
            if len(fields) != 3:
                sys.exit("gen_selftest_table: %s:%d: expected 3 fields" % (path, number))
            try:
                row = tuple(int(x) for x in fields)
            except ValueError:
                sys.exit("gen_selftest_table: %s:%d: not a number" % (path, number))
            check_row(row, "%s:%d" % (path, number))
            rows.append(row)
    return rows


def spread(rows, slots):
    """Picks `slots` rows spread evenly over bit levels, then over exponents."""
    by_level = {}
    for r in rows:
        by_level.setdefault(r[1], []).append(r)
    levels = sorted(by_level)
    for lv in levels:
        by_level[lv].sort()
    # Equal share per level; a level with fewer rows gives its rest to the others.
    share = {lv: 0 for lv in levels}
    left = slots
    open_levels = list(levels)
    while left > 0 and open_levels:
        each = max(1, left // len(open_levels))
        for lv in list(open_levels):
            if left == 0:
                break
            take = min(each, len(by_level[lv]) - share[lv], left)
            share[lv] += take
            left -= take
            if share[lv] == len(by_level[lv]):
                open_levels.remove(lv)
    chosen = []
    for lv in levels:
        group, n = by_level[lv], share[lv]
        chosen += [group[(2 * i + 1) * len(group) // (2 * n)] for i in range(n)]
    return chosen


def build_table(data):
    fixed = FIRST_ROWS + [LAST_ROW] + [r[1:] for r in SIMPLE_ROWS]
    for r in fixed:
        check_row(r, "fixed row")
    fixed_set = set(fixed)
    rows = sorted(set(r for r in data if r not in fixed_set))
    if len(rows) != len(data):
        print("gen_selftest_table: dropped %d repeated rows" % (len(data) - len(rows)),
              file=sys.stderr)

    total = len(rows) + len(fixed)
    if total < PART_ROWS + 1:
        sys.exit("gen_selftest_table: %d factors are too few for the %d rows of the -st set"
                 % (len(rows), PART_ROWS))
    places = {0: FIRST_ROWS[0], 1: FIRST_ROWS[1], 2: FIRST_ROWS[2], total - 1: LAST_ROW}
    for index, *row in SIMPLE_ROWS:
        places[index] = tuple(row)
    part_free = PART_ROWS - sum(1 for i in places if i < PART_ROWS)
    part = spread(rows, part_free)
    part_set = set(part)
    rest = sorted((r for r in rows if r not in part_set), key=lambda r: (r[1], r[0], r[2]))

    table = []
    fill = iter(part + rest)
    for i in range(total):
        table.append(places[i] if i in places else next(fill))
    return table


def render_table(table):
    simple = ", ".join(str(r[0]) for r in SIMPLE_ROWS)
    text = ("// Generated by tools/gen_selftest_table.py from tools/known_factors.tsv;\n"
            "// edit the generator or its input, not this file.\n"
            "//\n"
            "// Each row is {exponent, bit_level, k}: q = 2 * k * exponent + 1 divides\n"
            "// 2^exponent - 1 and 2^bit_level <= q < 2^(bit_level + 1).  Rows 0 .. %d are\n"
            "// the -st set, spread over every bit level; the rest are run by -st2 only.\n"
            % (PART_ROWS - 1))
    text += '#include "engine/selftest_table.h"\n\n'
    text += "// clang-format off\n"
    text += "static_assert(SELFTEST_ROWS == %d, \"table size\");\n\n" % len(table)
    text += "const int32_t simple_selftest_rows[SELFTEST_SIMPLE_CASES] = {%s};\n\n" % simple
    text += "const selftest_row selftest_table[SELFTEST_ROWS] = {\n"
    for p, bits, k in table:
        text += "    {%du, %du, %dull},\n" % (p, bits, k)
    text += "};\n"
    return text


def main():
    args = sys.argv[1:]
    check = bool(args) and args[0] == "--check"
    if check:
        args = args[1:]
    if len(args) > 2 or any(a.startswith("-") for a in args):
        sys.exit(__doc__)
    root = os.path.normpath(os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
    data = args[0] if args else os.path.join(root, "tools", "known_factors.tsv")
    out = args[1] if len(args) == 2 else os.path.join(root, "src", "engine", "selftest_table.cpp")
    table = build_table(read_factors(data))
    text = render_table(table)
    if check:
        with open(out) as f:
            if f.read() != text:
                sys.exit("gen_selftest_table: %s is not what %s gives; regenerate it with"
                         " tools/gen_selftest_table.py" % (out, data))
        print("gen_selftest_table: %s matches %s" % (out, data))
        return
    with open(out, "w") as f:
        f.write(text)
    part = table[:PART_ROWS]
    levels = sorted(set(r[1] for r in part))
    print("gen_selftest_table: %d rows, -st set %d rows over bit levels %d..%d (%d levels)"
          % (len(table), len(part), levels[0], levels[-1], len(levels)))


if __name__ == "__main__":
    main()
