#!/usr/bin/env python3
"""Checks the loop finder and the weights of bench/gpu_code_count.py on
stored compiler output (fixtures/sqr_loop_*: clang-15 -S -gline-directives-only
of fixtures/sqr_loop.cl for gfx906 and for nvptx64 sm_75)."""

import os
import re
import sys
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
FIXTURES = os.path.join(HERE, "fixtures")
sys.dont_write_bytecode = True  # nothing written into the source tree
sys.path.insert(0, os.path.join(HERE, "..", "..", "bench"))
import gpu_code_count as gcc  # noqa: E402


def read(name):
    with open(os.path.join(FIXTURES, name), encoding="utf-8") as f:
        return f.read()


def loops_of(text, dialect):
    functions = gcc.parse_amd(text) if dialect == "amd" else gcc.parse_ptx(text)
    return gcc.kernel_loops(functions, dialect, gcc.SourceIndex(FIXTURES))


class SquaringLoop(unittest.TestCase):
    CASES = [("sqr_loop_gfx906.s", "amd"), ("sqr_loop_sm75.ptx", "ptx")]

    def test_finds_the_loop_and_its_core(self):
        for name, dialect in self.CASES:
            with self.subTest(name):
                loops = loops_of(read(name), dialect)
                self.assertEqual(list(loops), ["fx_kernel"])
                self.assertEqual(len(loops["fx_kernel"]), 1)
                core, sq, cond, via = loops["fx_kernel"][0]
                self.assertEqual(core, "fx_pow_minus")
                self.assertIsNone(via)
                # the squaring multiplies on every iteration; the doubling,
                # which has none, is the conditional part
                self.assertGreaterEqual(sq.multiplies, gcc.MIN_LOOP_MULTIPLIES)
                self.assertEqual(cond.multiplies, 0)
                self.assertGreater(cond.instructions, 0)
                self.assertGreater(sq.slots, sq.instructions - sq.scalar)
                if dialect == "amd":
                    self.assertEqual(sq.quarter, sq.multiplies)
                else:
                    self.assertGreater(sq.wide64, 0)

    # the head of the loop and the function's exit in the fixtures
    HEADS = {"amd": (".LBB0_3", ".LBB0_6", "s_branch"), "ptx": ("$L__BB0_2", "$L__BB0_6", "bra.uni")}

    def test_no_loop_without_the_back_edge(self):
        for name, dialect in self.CASES:
            with self.subTest(name):
                text = read(name)
                head, exit_, jump = self.HEADS[dialect]
                # the first jump to the head enters the loop; every later
                # branch there, and the fall-through into it, go to the exit
                first = re.search(r"\s" + re.escape(head) + r"\b", text).end()
                rest = re.sub(r"(\s)" + re.escape(head) + r"\b(?!:)", r"\1" + exit_, text[first:])
                rest = rest.replace("\n" + head + ":", "\n\t%s %s%s\n%s:" % (
                    jump, exit_, ";" if dialect == "ptx" else "", head), 1)
                broken = text[:first] + rest
                self.assertEqual(len(loops_of(text, dialect)["fx_kernel"]), 1)
                self.assertEqual(loops_of(broken, dialect)["fx_kernel"], [])


class Weights(unittest.TestCase):
    def test_amd(self):
        for mnemonic, slots, multiply in [("v_mad_u64_u32", 4, True), ("v_mul_lo_u32", 4, True),
                                          ("v_mul_hi_u32", 4, True), ("v_mul_u32_u24_e32", 1, True),
                                          ("v_mul_hi_u32_u24_e64", 1, True), ("v_mad_u32_u24", 1, True),
                                          ("v_add_co_u32_e32", 1, False), ("v_mul_f32_e32", 1, False),
                                          ("s_mul_i32", 0, False)]:
            with self.subTest(mnemonic):
                self.assertEqual(gcc.amd_weight(mnemonic), slots)
                self.assertEqual(gcc.amd_is_multiply(mnemonic), multiply)

    def test_ptx(self):
        for mnemonic, slots in [("mul.lo.s64", 3), ("mul.wide.u32", 1), ("mad.lo.cc.u32", 1),
                                ("madc.hi.u32", 1), ("mul.hi.u64", 8), ("add.s64", 2), ("add.s32", 1),
                                ("mov.b64", 0), ("cvt.u64.u32", 0)]:
            with self.subTest(mnemonic):
                self.assertEqual(gcc.ptx_weight(mnemonic), slots)


class Estimate(unittest.TestCase):
    def test_plan_and_credit(self):
        # 19 squarings for M66362159 and 23 for M1000000007 with R = 2^96;
        # the doubling bits lie below the squarings' count
        for p, rbits, squarings in [(66362159, 96, 19), (1000000007, 96, 23), (66362159, 64, 19)]:
            s, l = gcc.kx_plan(p, rbits)
            self.assertEqual(s, squarings)
            self.assertLess(l, 1 << s)
            self.assertLessEqual(((p + rbits + l) >> s), rbits + 63)
            self.assertEqual((p + rbits + l) % (1 << s), 0)
        self.assertAlmostEqual(gcc.ghz_days(66362159, 62, 63) * 2, gcc.ghz_days(66362159, 63, 64))

    def test_sieve_share(self):
        share, last = gcc.sieve_survivors(100)
        self.assertEqual(last, 571)  # the 100th prime from 13 on is the 105th prime
        product = 1.0
        for r in (13, 17, 19, 23):
            product *= 1 - 1 / r
        self.assertAlmostEqual(gcc.sieve_survivors(4)[0], product)
        self.assertLess(share, product)


class MacroNamedCore(unittest.TestCase):
    """A core written once and named by a macro per copy (KX14_FN(f)) goes
    by the function the compiler made of its copy, so that the estimate
    finds it in CORES."""

    SOURCE = """#define KX14_FN(f) KX_XCAT(f, KX_XCAT(_, KX14_N))
static inline void KX14_FN(kx14_pow_minus)(uint s, uint *x)
{
  for (uint i = 0; i < s; ++i)
    x[0] *= x[0];
}
static inline void plain_core(uint s)
{
}
"""

    def test_names(self):
        import tempfile
        with tempfile.TemporaryDirectory() as d:
            with open(os.path.join(d, "kx_core14_n.cl"), "w", encoding="utf-8") as f:
                f.write(self.SOURCE)
            index = gcc.SourceIndex(d)
            source = index.function_at("kx_core14_n.cl", 4)
            self.assertEqual(source, "KX14_FN(kx14_pow_minus)")
            self.assertEqual(index.function_at("kx_core14_n.cl", 8), "plain_core")
        helper = gcc.Function("kx14_divides_6", False)
        kernel = gcc.Function("cl_barrett32_77_gs", True)
        self.assertEqual(gcc.core_name(source, helper), "kx14_divides_6")
        self.assertIn(gcc.core_name(source, helper), gcc.CORES)
        self.assertEqual(gcc.core_name(source, kernel), "kx14_pow_minus")
        self.assertEqual(gcc.core_name("kx96_pow_minus", helper), "kx96_pow_minus")


if __name__ == "__main__":
    unittest.main()
