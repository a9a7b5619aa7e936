#!/usr/bin/env python3
"""Counts the modular-squaring loops of korvex's kernels in the code that the
offline GPU compilers make of them, and estimates what that code would give
on two AMD GPUs.  bench/gpu_code_count.sh runs it; bench/README.md describes
the method, the weights and the formula.

  gpu_code_count.py [--tree DIR] [--targets gfx906,gfx1030,sm_75,sm_86,tgllp]
                    [--vector-sizes 1,2,4] [-j JOBS] [--keep DIR]
  gpu_code_count.py --parse FILE [--sources DIR]
      prints the loops that the parser finds in one assembly file (AMD
      assembly or PTX), one line per kernel and loop.

How a squaring loop is found: the compilers write their assembly with line
directives (-gline-directives-only, which leaves the instructions exactly as
without it).  The assembly is cut into basic blocks (a label starts one, a
branch ends one) and the natural loops follow from the control-flow graph: a
branch to a block that dominates it closes a loop.  An innermost loop with at
least MIN_LOOP_MULTIPLIES multiplies is a squaring loop; its core is the
source function that holds its closing branch (for example kx96_pow_minus),
found from the branch's line directive and the function definitions of the
kernel sources.  The blocks of the loop that run on every iteration (those
that every path from the loop's head back to it passes) are the squaring; the
others are the conditional part of an iteration (the doubling for the set
bits of the exponent's plan).
"""

import argparse
import concurrent.futures
import math
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time

MIN_LOOP_MULTIPLIES = 4

# The cores the estimate knows: the source function of the squaring loop ->
# the limb layout, the q it serves (bits, q < 2^max_bits, from min_bits on),
# the R of kx_plan (rbits) and the fewest multiplies a squaring of that
# layout needs (products counted as the instructions a GPU has for them: a
# 32 x 32 -> 64-bit product is one v_mad_u64_u32 on AMD and one mul.wide.u32
# on NVIDIA; the 2-limb Montgomery squaring needs 3 products for the square,
# 3 for m and 4 for m q; the 3-limb one 6, 6 and 9; the n-limb 14-bit one,
# 24-bit multiplies, n(n+1)/2 for the square and n^2 for the reduction).  A
# core whose functions are named by a macro (KX14_FN(kx14_pow_minus), one
# copy per limb count) goes by the function the compiler made of its copy,
# kx14_divides_5 for instance.  A core that is not listed is counted but left
# out of the estimate.
CORES = {
    "kx64_pow_minus": {"layout": "2 x 32-bit limbs, Montgomery", "min_bits": 0, "max_bits": 63, "rbits": 64,
                       "min_multiplies": 10},
    "kx96_pow_minus": {"layout": "3 x 32-bit limbs, Montgomery", "min_bits": 63, "max_bits": 94, "rbits": 96,
                       "min_multiplies": 21},
    "kx14_divides_5": {"layout": "5 x 14-bit limbs, Montgomery", "min_bits": 0, "max_bits": 68, "rbits": 70,
                       "min_multiplies": 45},
    "kx14_divides_6": {"layout": "6 x 14-bit limbs, Montgomery", "min_bits": 0, "max_bits": 82, "rbits": 84,
                       "min_multiplies": 63},
    "kx14_divides_7": {"layout": "7 x 14-bit limbs, Montgomery", "min_bits": 0, "max_bits": 96, "rbits": 98,
                       "min_multiplies": 84},
}

# The GPUs of the estimate: compute units, clock, VALU lanes per compute unit
# and cycle (GCN: 4 SIMD16; RDNA: 2 SIMD32).
GPUS = [
    {"name": "Radeon VII", "target": "gfx906", "cus": 60, "ghz": 1.75, "lanes": 64},
    {"name": "RX 6800 XT", "target": "gfx1030", "cus": 72, "ghz": 2.2, "lanes": 64},
]

# The stages of the benchmarks (bench/tf_compare.sh, bench/tf_rate.sh):
# exponent and bit level (from 2^b to 2^(b+1)).
STAGES = [(66362159, 62), (66362159, 66), (1000000007, 66), (66362159, 72)]

# korvex's defaults that the estimate depends on: the device sieve's prime
# count (GPUSievePrimes), the classes of k (src/common/class_count.h is read
# for the class counts).
DEFAULT_GPU_SIEVE_PRIMES = 82486
FIRST_SIEVE_PRIME = 13

ROCM_BC = "/usr/lib/x86_64-linux-gnu/amdgcn/bitcode"
CLC_NVPTX = "/usr/lib/clc/nvptx64--nvidiacl.bc"

# ---------------------------------------------------------------------------
# Instruction weights (issue slots).

AMD_QUARTER_RATE = {"v_mad_u64_u32", "v_mad_i64_i32", "v_mul_lo_u32", "v_mul_hi_u32", "v_mul_lo_i32",
                    "v_mul_hi_i32"}


def amd_base(mnemonic):
    return re.sub(r"_e(32|64)$|_sdwa$|_dpp$", "", mnemonic)


def amd_is_multiply(mnemonic):
    m = amd_base(mnemonic)
    return m.startswith(("v_mul_", "v_mad_", "v_mul24", "v_mad24")) and not m.startswith(("v_mul_f", "v_mad_f"))


def amd_weight(mnemonic):
    """VALU issue slots of one AMD instruction (0 for scalar ones)."""
    if not mnemonic.startswith("v_"):
        return 0
    return 4 if amd_base(mnemonic) in AMD_QUARTER_RATE else 1


def ptx_parts(mnemonic):
    return mnemonic.split(".")


def ptx_is_multiply(mnemonic):
    return ptx_parts(mnemonic)[0] in ("mul", "mad", "madc", "mul24", "mad24")


def ptx_width(mnemonic):
    for part in ptx_parts(mnemonic)[1:]:
        m = re.match(r"^[usbf](8|16|32|64)$", part)
        if m:
            return int(m.group(1))
    return 32


def ptx_weight(mnemonic):
    """The 32-bit instructions that NVIDIA's compiler most likely makes of one
    PTX instruction: a 64 x 64-bit multiply (low or high half) three IMADs
    (IMAD.WIDE.U32 and two cross products), mul.hi.u64 about eight, a
    32 x 32 -> 64-bit one (mul.wide.u32) one, other 64-bit integer operations
    two, moves and conversions none (register pairs), the rest one."""
    parts = ptx_parts(mnemonic)
    op = parts[0]
    width = ptx_width(mnemonic)
    if op in ("mov", "cvt"):
        return 0
    if op in ("mul", "mad"):
        if "wide" in parts:
            return 1
        if width == 64:
            return 8 if "hi" in parts else 3
        return 1
    if width == 64 and op in ("add", "sub", "and", "or", "xor", "not", "shl", "shr", "setp", "selp", "min", "max",
                              "neg", "addc", "subc"):
        return 2
    return 1


def ptx_multiply_units(mnemonic):
    """The IMADs one PTX multiply becomes (see ptx_weight)."""
    return ptx_weight(mnemonic) if ptx_is_multiply(mnemonic) else 0


# ---------------------------------------------------------------------------
# Source functions: (file, line) -> the function whose body holds the line.


class SourceIndex:
    DEF = re.compile(r"^(?:__kernel\s+|static\s+|inline\s+|__attribute__\(\([^)]*\)\)\s+)*"
                     r"[A-Za-z_][\w]*(?:\s+[A-Za-z_][\w]*)*[\s\*]+([A-Za-z_]\w*)\s*\(")
    # a name made by a macro: KX14_FN(kx14_sqr)(...)
    MACRO_NAME = re.compile(r"\(\s*([A-Za-z_]\w*)\s*\)\s*\(")

    def __init__(self, directory):
        self.directory = directory
        self.cache = {}

    def starts(self, name):
        if name not in self.cache:
            starts = []
            path = os.path.join(self.directory, os.path.basename(name))
            try:
                with open(path, encoding="utf-8", errors="replace") as f:
                    for number, text in enumerate(f, 1):
                        m = self.DEF.match(text)
                        if m and not text.rstrip().endswith(";") and m.group(1) not in ("if", "for", "while"):
                            inner = self.MACRO_NAME.match(text, m.end(1))
                            name = m.group(1) + "(" + inner.group(1) + ")" if inner else m.group(1)
                            starts.append((number, name))
            except OSError:
                pass
            self.cache[name] = starts
        return self.cache[name]

    def function_at(self, name, line):
        found = None
        for number, function in self.starts(name):
            if number > line:
                break
            found = function
        return found


# ---------------------------------------------------------------------------
# Assembly parsing into functions, blocks and instructions.


class Instruction:
    __slots__ = ("mnemonic", "text", "loc", "target", "kind")

    def __init__(self, mnemonic, text, loc):
        self.mnemonic = mnemonic
        self.text = text
        self.loc = loc
        self.target = None
        self.kind = None  # "jump", "branch" (conditional), "end" or None


class Block:
    def __init__(self, label):
        self.label = label
        self.instructions = []
        self.successors = []


class Function:
    def __init__(self, name, is_kernel):
        self.name = name
        self.is_kernel = is_kernel
        self.blocks = []
        self.calls = set()
        self.info = {}


def classify_amd(ins):
    m = ins.mnemonic
    if m == "s_branch":
        ins.kind = "jump"
    elif m.startswith("s_cbranch_"):
        ins.kind = "branch"
    elif m in ("s_endpgm", "s_setpc_b64"):
        ins.kind = "end"
    if ins.kind in ("jump", "branch"):
        ins.target = ins.text.split()[-1]


def classify_ptx(ins, predicated):
    m = ins.mnemonic
    if m.startswith("bra"):
        ins.kind = "branch" if predicated else "jump"
        ins.target = ins.text.rstrip(";").split()[-1]
    elif m in ("ret", "exit", "trap"):
        ins.kind = "end" if not predicated else None


def parse_amd(text):
    """AMD assembly from clang -S: functions with blocks, instructions with
    their source location, the kernel info the compiler writes after each
    function and the spill counts of the code object's metadata."""
    files = {}
    functions = []
    current = None
    loc = None
    pending_info = None
    for line in text.splitlines():
        s = line.strip()
        m = re.match(r'^\.file\s+(\d+)\s+"[^"]*"\s+"([^"]+)"', s)
        if m:
            files[m.group(1)] = m.group(2)
            continue
        m = re.match(r"^\.loc\s+(\d+)\s+(\d+)", s)
        if m:
            loc = (files.get(m.group(1), m.group(1)), int(m.group(2))) if m.group(2) != "0" else None
            continue
        m = re.match(r"^([A-Za-z_][\w]*):", line)
        if m and not line.startswith("."):
            current = Function(m.group(1), True)
            current.blocks.append(Block(m.group(1)))
            functions.append(current)
            loc = None
            continue
        if current is None:
            mi = re.match(r"^; (codeLenInByte|NumSgprs|NumVgprs|ScratchSize|Occupancy) = ?:? ?(\d+)", s)
            mi = mi or re.match(r"^; (codeLenInByte|NumSgprs|NumVgprs|ScratchSize|Occupancy)\s*[:=]\s*(\d+)", s)
            if mi and pending_info is not None:
                pending_info.info[mi.group(1)] = int(mi.group(2))
            continue
        if re.match(r"^\.Lfunc_end\d+:", line):
            pending_info = current
            current = None
            continue
        m = re.match(r"^(\.LBB\d+_\d+):", line) or re.match(r"^; (%bb\.\d+):", line)
        if m:
            current.blocks.append(Block(m.group(1)))
            continue
        if not line[:1].isspace() or s.startswith((";", ".")) or not s:
            continue
        mnemonic = s.split()[0]
        ins = Instruction(mnemonic, s.split(";")[0].strip(), loc)
        classify_amd(ins)
        for callee in re.findall(r"([A-Za-z_]\w*)@rel32@lo", s):
            current.calls.add(callee)
        block = current.blocks[-1]
        block.instructions.append(ins)
        if ins.kind:
            current.blocks.append(Block(None))
    # spill counts of the metadata, per kernel
    for entry in re.split(r"\n  - \.", text.split("amdhsa.kernels:", 1)[-1]):
        name = re.search(r"\.name:\s+(\S+)", entry)
        if not name:
            continue
        for f in functions:
            if f.name == name.group(1):
                for key in ("vgpr_spill_count", "sgpr_spill_count", "vgpr_count", "sgpr_count"):
                    v = re.search(r"\." + key + r":\s+(\d+)", entry)
                    if v:
                        f.info[key] = int(v.group(1))
    for f in functions:
        f.is_kernel = "vgpr_count" in f.info or "NumVgprs" in f.info and f.info.get("Occupancy", 0) > 0
    return functions


def ptx_statements(body):
    """The statements of a PTX function body, each with the line directive in
    force and whether it is predicated."""
    loc = None
    pending = ""
    for raw in body:
        s = raw.split("//")[0].strip()
        if not s:
            continue
        if re.match(r"^\.loc\s", s):
            yield ("loc", s)
            continue
        m = re.match(r"^(\$L__BB\d+_\d+):", s)
        if m:
            yield ("label", m.group(1))
            s = s[len(m.group(0)):].strip()
            if not s:
                continue
        if s in ("{", "}") or s.startswith("$L__"):
            continue
        pending = (pending + " " + s).strip()
        if pending.endswith(";") or pending.endswith("{") or pending.endswith("}"):
            yield ("ins", pending)
            pending = ""


def parse_ptx(text):
    # the file table follows the functions
    files = {m.group(1): os.path.basename(m.group(2))
             for m in re.finditer(r'^\s*\.file\s+(\d+)\s+"[^"]*"\s+"([^"]+)"', text, re.M)}
    functions = []
    lines = text.splitlines()
    i = 0
    while i < len(lines):
        line = lines[i]
        m = re.match(r"^(\.visible\s+|\.weak\s+)?\.(entry|func)\s+(?:\([^)]*\)\s*)?([A-Za-z_$][\w$]*)", line)
        if m and not line.rstrip().endswith(";"):
            f = Function(m.group(3), m.group(2) == "entry")
            # the body: from the first "{" at the start of a line to its "}"
            j = i + 1
            while j < len(lines) and lines[j].strip() != "{" and not lines[j].rstrip().endswith(";"):
                j += 1
            if j >= len(lines) or lines[j].strip() != "{":
                i = j + 1  # a declaration, no body
                continue
            k = j + 1
            while k < len(lines) and lines[k].rstrip() != "}":
                k += 1
            body = lines[j + 1:k]
            reg = {}
            for b in body:
                r = re.match(r"^\s*\.reg\s+\.(\w+)\s+%(\w+)<(\d+)>;", b)
                if r:
                    reg[r.group(2)] = int(r.group(3))
            f.info["regs"] = reg
            m2 = re.search(r"__local_depot\d+\[(\d+)\]", "\n".join(body))
            f.info["stack"] = int(m2.group(1)) if m2 else 0
            f.blocks.append(Block(f.name))
            loc = None
            for kind, s in ptx_statements(body):
                if kind == "loc":
                    lm = re.match(r"^\.loc\s+(\d+)\s+(\d+)", s)
                    loc = (files.get(lm.group(1), lm.group(1)), int(lm.group(2))) if lm.group(2) != "0" else None
                    continue
                if kind == "label":
                    f.blocks.append(Block(s))
                    continue
                if s.startswith(".") or s.startswith("{") or s.startswith("}"):
                    continue
                predicated = s.startswith("@")
                body_s = re.sub(r"^@!?%\w+\s+", "", s)
                mnemonic = body_s.split()[0].rstrip(";")
                ins = Instruction(mnemonic, body_s, loc)
                classify_ptx(ins, predicated)
                if mnemonic.startswith("call"):
                    for callee in re.findall(r",?\s*([A-Za-z_]\w*)\s*,", body_s.replace("(", ",").replace(")", ",")):
                        if not callee.startswith(("retval", "param")):
                            f.calls.add(callee)
                f.blocks[-1].instructions.append(ins)
                if ins.kind:
                    f.blocks.append(Block(None))
            functions.append(f)
            i = k
        i += 1
    return functions


# ---------------------------------------------------------------------------
# Control flow and loops.


def build_cfg(function):
    blocks = [b for b in function.blocks if b.instructions or b.label]
    index = {b.label: n for n, b in enumerate(blocks) if b.label}
    for n, b in enumerate(blocks):
        b.successors = []
        last = b.instructions[-1] if b.instructions else None
        if last is not None and last.kind in ("jump", "branch") and last.target in index:
            b.successors.append(index[last.target])
        if (last is None or last.kind in (None, "branch")) and n + 1 < len(blocks):
            b.successors.append(n + 1)
    return blocks


def dominators(blocks):
    n = len(blocks)
    preds = [[] for _ in range(n)]
    for i, b in enumerate(blocks):
        for s in b.successors:
            preds[s].append(i)
    # reachable blocks from the entry
    seen = {0}
    stack = [0]
    while stack:
        x = stack.pop()
        for s in blocks[x].successors:
            if s not in seen:
                seen.add(s)
                stack.append(s)
    everything = set(seen)
    dom = [set(everything) for _ in range(n)]
    dom[0] = {0}
    changed = True
    while changed:
        changed = False
        for i in sorted(seen):
            if i == 0:
                continue
            ps = [p for p in preds[i] if p in seen]
            new = set.intersection(*(dom[p] for p in ps)) if ps else set()
            new = new | {i}
            if new != dom[i]:
                dom[i] = new
                changed = True
    return dom, preds, seen


class Loop:
    def __init__(self, header, body, latches):
        self.header = header
        self.body = body
        self.latches = latches


def natural_loops(blocks):
    dom, preds, seen = dominators(blocks)
    loops = {}
    for u in seen:
        for h in blocks[u].successors:
            if h in dom[u]:
                body = {h, u}
                stack = [u]
                while stack:
                    x = stack.pop()
                    if x == h:
                        continue
                    for p in preds[x]:
                        if p not in body and p in seen:
                            body.add(p)
                            stack.append(p)
                if h in loops:
                    loops[h].body |= body
                    loops[h].latches.append(u)
                else:
                    loops[h] = Loop(h, body, [u])
    result = list(loops.values())
    # innermost: no other loop's header inside
    return [lp for lp in result if not any(o.header != lp.header and o.header in lp.body for o in result)]


def every_iteration(blocks, loop):
    """The blocks of the loop that each iteration runs: the head, and every
    block without which no latch can be reached from the head."""
    always = set()
    for b in loop.body:
        if b == loop.header:
            always.add(b)
            continue
        seen = {loop.header}
        stack = [loop.header]
        reached = False
        while stack and not reached:
            x = stack.pop()
            if x in loop.latches:
                reached = True
                break
            for s in blocks[x].successors:
                if s in loop.body and s != b and s not in seen:
                    seen.add(s)
                    stack.append(s)
        if not reached:
            always.add(b)
    return always


class Counts:
    def __init__(self):
        self.instructions = 0
        self.slots = 0
        self.multiplies = 0
        self.multiply_units = 0
        self.quarter = 0
        self.wide64 = 0
        self.scalar = 0


def count(instructions, dialect):
    c = Counts()
    for ins in instructions:
        c.instructions += 1
        if dialect == "amd":
            c.slots += amd_weight(ins.mnemonic)
            if amd_is_multiply(ins.mnemonic):
                c.multiplies += 1
                c.multiply_units += 1
            if amd_base(ins.mnemonic) in AMD_QUARTER_RATE:
                c.quarter += 1
            if ins.mnemonic.startswith("s_"):
                c.scalar += 1
        else:
            c.slots += ptx_weight(ins.mnemonic)
            if ptx_is_multiply(ins.mnemonic):
                c.multiplies += 1
                c.multiply_units += ptx_multiply_units(ins.mnemonic)
                if ptx_width(ins.mnemonic) == 64 and "wide" not in ptx_parts(ins.mnemonic):
                    c.wide64 += 1
    return c


def core_name(source_function, function):
    """The core of a loop in the source function: for a name made by a macro
    (KX14_FN(kx14_pow_minus)) the function of the compiler's output that
    holds the loop, where that is a helper of its own (kx14_divides_5), else
    the name inside the macro."""
    if "(" not in source_function:
        return source_function
    if not function.is_kernel:
        return function.name
    return source_function[source_function.index("(") + 1:-1]


def loop_core(blocks, loop, sources, function):
    """The core of the loop: the source function of its closing branch (else
    the most common one among its instructions), named by core_name."""
    return core_name(source_loop_function(blocks, loop, sources), function)


def source_loop_function(blocks, loop, sources):
    for latch in loop.latches:
        last = blocks[latch].instructions[-1] if blocks[latch].instructions else None
        candidates = [last] + list(reversed(blocks[latch].instructions))
        for ins in candidates:
            if ins is not None and ins.loc:
                f = sources.function_at(ins.loc[0], ins.loc[1])
                if f:
                    return f
    tally = {}
    for b in loop.body:
        for ins in blocks[b].instructions:
            if ins.loc:
                f = sources.function_at(ins.loc[0], ins.loc[1])
                if f:
                    tally[f] = tally.get(f, 0) + 1
    return max(tally, key=tally.get) if tally else "?"


def squaring_loops(function, dialect, sources):
    """[(core, squaring Counts, conditional Counts)] of one function."""
    blocks = build_cfg(function)
    if not blocks:
        return []
    found = []
    for loop in sorted(natural_loops(blocks), key=lambda lp: lp.header):
        ins = [i for b in sorted(loop.body) for i in blocks[b].instructions]
        whole = count(ins, dialect)
        if whole.multiplies < MIN_LOOP_MULTIPLIES:
            continue
        always = every_iteration(blocks, loop)
        sq = count([i for b in sorted(always) for i in blocks[b].instructions], dialect)
        cond = count([i for b in sorted(loop.body - always) for i in blocks[b].instructions], dialect)
        found.append((loop_core(blocks, loop, sources, function), sq, cond))
    return found


def kernel_loops(functions, dialect, sources):
    """{kernel: [(core, sqr, cond, via)]}, the loops of the functions each
    kernel calls counted for it (via names the function)."""
    by_name = {f.name: f for f in functions}
    own = {f.name: squaring_loops(f, dialect, sources) for f in functions}
    result = {}
    for f in functions:
        if not f.is_kernel:
            continue
        loops = [(c, s, d, None) for c, s, d in own[f.name]]
        seen = set()
        todo = list(f.calls)
        while todo:
            g = todo.pop()
            if g in seen or g not in by_name:
                continue
            seen.add(g)
            loops += [(c, s, d, g) for c, s, d in own[g]]
            todo += list(by_name[g].calls)
        result[f.name] = loops
    return result


# ---------------------------------------------------------------------------
# Builds.


def korvex_options(vendor, vector_size, num_classes):
    """The options of cl_compose_build_options (device sieve, no small
    exponents) and the class count that cl_build adds to every build."""
    o = "-I. -DVECTOR_SIZE=%d" % vector_size
    if vendor != "nvidia":
        o += " -O3"
    o += " -DMORE_CLASSES -DCL_GPU_SIEVE -DKX_NUM_CLASSES=%d" % num_classes
    return o


def run(cmd, cwd, env=None):
    start = time.monotonic()
    p = subprocess.run(cmd, cwd=cwd, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True, env=env)
    return p.returncode, p.stdout, time.monotonic() - start


def clang_build(res, base, binary_args, binary, listing, parse, dialect, kernels):
    """A clang build: the timed build of the program (base + binary_args into
    binary, whose size counts), then its assembly with line directives into
    listing, read by parse.  res with the figures, or with "error"."""
    rc, log, secs = run(base + binary_args + ["-o", binary, "korvex_Kernels.cl"], kernels)
    if rc != 0:
        return dict(res, error=log[-2000:])
    res["seconds"] = secs
    res["bytes"] = os.path.getsize(binary)
    rc, log, _ = run(base + ["-gline-directives-only", "-S", "-o", listing, "korvex_Kernels.cl"], kernels)
    if rc != 0:
        return dict(res, error=log[-2000:])
    with open(listing, encoding="utf-8", errors="replace") as f:
        res["functions"] = parse(f.read())
    res["dialect"] = dialect
    return res


def build(target, vector_size, kernels, num_classes, work):
    """One build: its figures as a dict (or "error")."""
    name = "%s_v%d" % (target, vector_size)
    out = os.path.join(work, name)
    res = {"target": target, "vector_size": vector_size}
    if target.startswith("gfx"):
        opts = korvex_options("amd", vector_size, num_classes).split()
        base = ["clang-15", "-x", "cl", "-cl-std=CL1.2", "-target", "amdgcn-amd-amdhsa", "-mcpu=" + target,
                "--rocm-device-lib-path=" + ROCM_BC] + opts
        return clang_build(res, base, ["-Wl,--no-undefined"], out + ".co", out + ".s", parse_amd, "amd", kernels)
    elif target.startswith("sm_"):
        opts = korvex_options("nvidia", vector_size, num_classes).split()
        # korvex gives NVIDIA no -O3; its compiler optimises by default,
        # clang only when told, hence -O2 (as tools/gpu_compile_check.sh).
        base = ["clang-15", "-x", "cl", "-cl-std=CL1.2", "-target", "nvptx64-unknown-nvidiacl", "-march=" + target,
                "-O2", "-Xclang", "-mlink-builtin-bitcode", "-Xclang", CLC_NVPTX] + opts
        return clang_build(res, base, ["-S"], out + ".plain.ptx", out + ".ptx", parse_ptx, "ptx", kernels)
    else:
        opts = korvex_options("intel", vector_size, num_classes)
        cmd = ["ocloc", "compile", "-file", "korvex_Kernels.cl", "-device", target, "-out_dir", out + ".d",
               "-output", "k"]
        rc, log, secs = run(cmd + ["-options", opts], kernels)
        if rc != 0 and "Unrecognized build options: -O3" in log:
            # as korvex: its own options once more without -O3
            rc, log, secs = run(cmd + ["-options", opts.replace(" -O3", "")], kernels)
        if rc != 0 or "Build succeeded" not in log:
            return dict(res, error=log[-2000:])
        res["seconds"] = secs
        res["bytes"] = sum(os.path.getsize(os.path.join(out + ".d", f)) for f in os.listdir(out + ".d")
                           if f.endswith(".bin"))
        res["intel"] = parse_intel(log)
        res["dialect"] = "intel"
    return res


def parse_intel(log):
    """{kernel: (SIMD width, registers, spills)} from ocloc's warnings about
    the kernels whose build spills (ocloc says nothing about the others)."""
    return {m.group(1): (int(m.group(2)), int(m.group(3)), int(m.group(4)))
            for m in re.finditer(r"kernel (\S+)\s+compiled SIMD(\d+) allocated (\d+) regs and spilled around (\d+)",
                                 log)}


# ---------------------------------------------------------------------------
# The estimate.


def kx_plan(p, rbits):
    """kx_plan of kx_common.cl: the squarings s and the doubling bits l."""
    n = p + rbits
    shift = 0
    while ((n + (1 << shift) - 1) >> shift) > rbits + 63:
        shift += 1
    c = (n + (1 << shift) - 1) >> shift
    return shift, (c << shift) - n


def k_bound(p, bits):
    """k_bound of src/engine/classes.cpp."""
    k = ((1 << (bits - 1)) - 1) // p
    return max(k, 1)


def ghz_days(p, bit_min, bit_max):
    """ghz_days of src/engine/classes.cpp."""
    return math.ldexp(1.0, bit_min - 47) * 0.016968 * 1680 / p * (math.ldexp(1.0, bit_max - bit_min) - 1)


def sieve_survivors(prime_count):
    """The share of the k of the tested classes that the device sieve leaves:
    the product of (1 - 1/r) over its primes, the prime_count primes from 13
    on."""
    limit = 2000000
    while True:
        sieve = bytearray([1]) * (limit + 1)
        sieve[0:2] = b"\x00\x00"
        for i in range(2, int(limit ** 0.5) + 1):
            if sieve[i]:
                sieve[i * i::i] = bytearray(len(sieve[i * i::i]))
        primes = [i for i in range(FIRST_SIEVE_PRIME, limit + 1) if sieve[i]]
        if len(primes) >= prime_count:
            break
        limit *= 2
    share = 1.0
    for r in primes[:prime_count]:
        share *= 1.0 - 1.0 / r
    return share, primes[prime_count - 1]


def class_counts(tree):
    counts = {}
    with open(os.path.join(tree, "src", "common", "class_count.h"), encoding="utf-8") as f:
        for line in f:
            m = re.match(r"#define\s+(NUM_CLASSES|NUM_CANDIDATE_CLASSES)\s+(\d+)", line)
            if m:
                counts[m.group(1)] = int(m.group(2))
    return counts["NUM_CLASSES"], counts["NUM_CANDIDATE_CLASSES"]


# ---------------------------------------------------------------------------
# Report.


def kernel_kind(name):
    """The trial kernels by the sieve they serve; the others by name."""
    if not is_trial_kernel(name):
        return None
    return "device sieve" if name.endswith("_gs") else "host sieve"


def span(values, fmt=lambda v: "%g" % v):
    """"a" or "a-b" over the values."""
    lo, hi = min(values), max(values)
    return fmt(lo) if lo == hi else "%s-%s" % (fmt(lo), fmt(hi))


def per(value, vector_size):
    """value / vector_size, as an integer where it is one."""
    q = value / vector_size
    return "%d" % q if q == int(q) else "%.1f" % q


def is_trial_kernel(name):
    return name.startswith(("cl_", "korvex_cl_"))


def print_report(results, survivors, args, tree, num_classes, num_candidate):
    print("GPU code count of %s" % tree)
    print("(an estimate from the compiled code; there is no GPU here)")
    print()
    print("## Squaring loops per core and target")
    print()
    print("Per squaring and candidate: the loop blocks that run on every iteration, divided by the VectorSize V")
    print("(a work item squares V candidates at once on a GPU); \"cond.\": the conditional part of an iteration")
    print("(the doubling).  Slots: AMD VALU issue slots (quarter-rate multiplies 4, others 1, scalar")
    print("instructions 0); NVIDIA the 32-bit instructions a PTX instruction becomes.  Multiplies: AMD multiply")
    print("instructions, NVIDIA the IMADs they become; \"min\" the fewest of the core's limb layout.  Ranges")
    print("run over the trial kernels of one sieve mode.  \"wide\": quarter-rate multiplies (AMD) or 64 x 64-bit")
    print("multiplies (NVIDIA).")
    print()
    print("| target | V | core | kernels | instr. | slots | cond. instr. / slots | multiplies (min) | wide |")
    print("|---|---|---|---|---|---|---|---|---|")
    per_core = {}
    for res in results:
        if "functions" not in res:
            continue
        loops = kernel_loops(res["functions"], res["dialect"], SourceIndex(args.kernels))
        res["loops"] = loops
        v = res["vector_size"]
        rows = {}
        order = []
        for kernel, found in loops.items():
            kind = kernel_kind(kernel)
            if kind is None:
                continue
            for core, sq, cond, via in found:
                key = (kind, core, via)
                if key not in rows:
                    rows[key] = []
                    order.append(key)
                rows[key].append((sq, cond))
                # the estimate takes the device-sieve kernels, the dearest one
                slot = per_core.get((res["target"], v, core))
                if kind == "device sieve" and (slot is None or sq.slots > slot[0].slots):
                    per_core[(res["target"], v, core)] = (sq, cond)
        for key in order:
            kind, core, via = key
            got = rows[key]
            minimum = CORES.get(core, {}).get("min_multiplies")
            f = lambda x: per(x, v)  # noqa: E731
            wide = [sq.quarter if res["dialect"] == "amd" else sq.wide64 for sq, _ in got]
            print("| %s | %d | %s%s | %d %s | %s | %s | %s / %s | %s (%s) | %s |" % (
                res["target"], v, core, " (in %s)" % via if via and via != core else "", len(got), kind,
                span([sq.instructions for sq, _ in got], f), span([sq.slots for sq, _ in got], f),
                span([c.instructions for _, c in got], f), span([c.slots for _, c in got], f),
                span([sq.multiply_units for sq, _ in got], f), minimum if minimum else "?", span(wide, f)))
        missing = [k for k, found in loops.items() if not found and is_trial_kernel(k)]
        res["missing"] = missing
        if missing:
            print("| %s | %d | no squaring loop found | %d: %s | | | | | |" % (
                res["target"], v, len(missing), ", ".join(missing)))
    print()
    print("## Registers, occupancy, spills, build")
    print()
    print("AMD: VGPRs / SGPRs and waves per SIMD as the compiler reports them (\"Occupancy\"), scratch bytes per")
    print("lane and VGPR / SGPR spills; NVIDIA: the virtual registers PTX declares (%r 32-bit, %rd 64-bit; ptxas")
    print("allocates the real ones), the private stack and whether the trial helper is a function of its own;")
    print("Intel: what ocloc warns of (SIMD width, registers and spills of the kernels that spill).  Build: the")
    print("whole program on one core, and its size (code object, PTX text, ocloc binary).")
    print()
    print("| target | V | build s | size KB | trial kernels | registers | waves per SIMD | scratch, spills |")
    print("|---|---|---|---|---|---|---|---|")
    for res in results:
        if "error" in res:
            print("| %s | %d | FAILED | | | | | |" % (res["target"], res["vector_size"]))
            continue
        head = "| %s | %d | %.1f | %d " % (res["target"], res["vector_size"], res["seconds"], res["bytes"] / 1024)
        lines = []
        if res["dialect"] == "amd":
            for kind in ("host sieve", "device sieve"):
                fs = [f for f in res["functions"] if f.is_kernel and kernel_kind(f.name) == kind]
                if not fs:
                    continue
                g = lambda key: [f.info.get(key, 0) for f in fs]  # noqa: E731
                lines.append("| %d %s | %s / %s | %s | %s, %s / %s |" % (
                    len(fs), kind, span(g("NumVgprs")), span(g("NumSgprs")), span(g("Occupancy")),
                    span(g("ScratchSize")), span(g("vgpr_spill_count")), span(g("sgpr_spill_count"))))
        elif res["dialect"] == "ptx":
            called = {c for f in res["functions"] if f.is_kernel for c in f.calls}
            helpers = [f for f in res["functions"] if not f.is_kernel and f.name in called]
            for kind in ("host sieve", "device sieve"):
                fs = [f for f in res["functions"] if f.is_kernel and kernel_kind(f.name) == kind]
                if not fs:
                    continue
                g = lambda key: [f.info["regs"].get(key, 0) for f in fs]  # noqa: E731
                calls = sorted({c for f in fs for c in f.calls if c in {h.name for h in helpers}})
                lines.append("| %d %s%s | %%r %s, %%rd %s | - | stack %s bytes |" % (
                    len(fs), kind, ", calling " + ", ".join(calls) if calls else "", span(g("r")), span(g("rd")),
                    span([f.info["stack"] for f in fs])))
            for h in helpers:
                lines.append("| function %s | %%r %d, %%rd %d | - | stack %d bytes |" % (
                    h.name, h.info["regs"].get("r", 0), h.info["regs"].get("rd", 0), h.info["stack"]))
        else:
            for kind in ("host sieve", "device sieve"):
                es = [e for k, e in res["intel"].items() if kernel_kind(k) == kind]
                if es:
                    lines.append("| %d %s spill | SIMD%s, %s registers | - | spilled around %s |" % (
                        len(es), kind, span([e[0] for e in es]), span([e[1] for e in es]),
                        span([e[2] for e in es])))
            if not res["intel"]:
                lines.append("| none spills | - | - | no spill warning |")
        for line in lines:
            print(head + line)
            head = "| | | | "
    print()
    print_estimate(per_core, survivors, args, num_classes, num_candidate)


def print_estimate(per_core, survivors, args, num_classes, num_candidate):
    share, last_prime = survivors
    print("## Estimate for two AMD GPUs (device sieve, GPUSievePrimes=%d)" % DEFAULT_GPU_SIEVE_PRIMES)
    print()
    print("An estimate from the squaring loop alone, assuming the VALU issues every cycle (set-up of a")
    print("candidate, the sieve and memory left out, latency hidden whatever the occupancy):")
    print()
    print("    slots per candidate = s * (slots per squaring) + d * (slots of the conditional part)")
    print("        s, d: the squarings and doublings of kx_plan(p, rbits of the core)")
    print("    candidates per second = CUs * 64 lanes * clock / (slots per candidate)")
    print("    tested share of k = %d / %d classes * %.4f (the k the sieve leaves: the product of" % (
        num_candidate, num_classes, share))
    print("        1 - 1/r over the %d primes r from %d to %d)" % (DEFAULT_GPU_SIEVE_PRIMES, FIRST_SIEVE_PRIME,
                                                                   last_prime))
    print("    GHz-days per day = candidates per second * 86400 * ghz_days(p, b, b + 1)")
    print("        / ((k_bound(p, b + 1) - k_bound(p, b)) * tested share of k)")
    print("    ghz_days(p, b, b + 1) = 2^(b - 47) * 0.016968 * 1680 / p (src/engine/classes.cpp)")
    print()
    print("| GPU | V | stage | core | s + d | slots per candidate | M candidates/s | GHz-days/day |")
    print("|---|---|---|---|---|---|---|---|")
    tested_share = num_candidate / num_classes * share
    for gpu, v, (p, b) in [(g, v, st) for g in GPUS for v in args.vector_size_list for st in STAGES]:
        if True:
            best = None
            for (target, vs, core), (sq, cond) in per_core.items():
                info = CORES.get(core)
                if target != gpu["target"] or vs != v or info is None:
                    continue
                if not (info["min_bits"] <= b and b + 1 <= info["max_bits"]):
                    continue
                s, l = kx_plan(p, info["rbits"])
                d = bin(l).count("1")
                slots = (s * sq.slots + d * cond.slots) / vs
                if best is None or slots < best[0]:
                    best = (slots, core, s, d)
            if best is None:
                continue
            slots, core, s, d = best
            rate = gpu["cus"] * gpu["lanes"] * gpu["ghz"] * 1e9 / slots
            dk = k_bound(p, b + 1) - k_bound(p, b)
            gdd = rate * 86400 * ghz_days(p, b, b + 1) / (dk * tested_share)
            print("| %s (%s, %d CUs, %.2f GHz) | %d | M%d 2^%d-2^%d | %s | %d + %d | %.0f | %.0f | %.0f |" % (
                gpu["name"], gpu["target"], gpu["cus"], gpu["ghz"], v, p, b, b + 1, core, s, d, slots, rate / 1e6,
                gdd))
    print()
    print("Estimates, not measurements: a real GPU loses to the set-up of each candidate, the sieve, memory")
    print("and, at low occupancy, latency.")


def parse_only(path, sources):
    with open(path, encoding="utf-8", errors="replace") as f:
        text = f.read()
    dialect = "ptx" if re.search(r"^\s*\.(visible\s+)?\.?entry\s", text, re.M) or ".target sm_" in text else "amd"
    functions = parse_ptx(text) if dialect == "ptx" else parse_amd(text)
    for kernel, found in kernel_loops(functions, dialect, SourceIndex(sources)).items():
        for core, sq, cond, via in found:
            print("%s %s core=%s instructions=%d slots=%d multiplies=%d quarter=%d wide64=%d cond_instructions=%d%s"
                  % (dialect, kernel, core, sq.instructions, sq.slots, sq.multiply_units, sq.quarter, sq.wide64,
                     cond.instructions, " via=" + via if via else ""))
        if not found:
            print("%s %s no-loop" % (dialect, kernel))


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("--tree", default=os.path.dirname(here), help="the korvex tree whose kernels are counted")
    ap.add_argument("--kernels", help="its kernel directory (default TREE/kernels)")
    ap.add_argument("--targets", default="gfx906,gfx1030,sm_75,sm_86,tgllp")
    ap.add_argument("--vector-sizes", default="1,2,4")
    ap.add_argument("-j", "--jobs", type=int, default=4)
    ap.add_argument("--parse", help="only parse this assembly file and print its loops")
    ap.add_argument("--sources", help="with --parse: the directory of the kernel sources")
    ap.add_argument("--keep", help="keep the compilers' output in this directory")
    ap.add_argument("--check", action="store_true",
                    help="fail unless every build succeeds and every trial kernel has a squaring loop")
    args = ap.parse_args()
    if args.parse:
        parse_only(args.parse, args.sources or os.path.join(args.tree, "kernels"))
        return 0
    tree = os.path.abspath(args.tree)
    args.kernels = os.path.abspath(args.kernels or os.path.join(tree, "kernels"))
    vector_sizes = [int(v) for v in args.vector_sizes.split(",")]
    args.vector_size_list = vector_sizes
    num_classes, num_candidate = class_counts(tree)
    work = args.keep or tempfile.mkdtemp(prefix="gpu_code_count.")
    os.makedirs(work, exist_ok=True)
    jobs = [(t, v) for t in args.targets.split(",") for v in vector_sizes]
    try:
        with concurrent.futures.ThreadPoolExecutor(max_workers=args.jobs) as pool:
            futures = [pool.submit(build, t, v, args.kernels, num_classes, work) for t, v in jobs]
            survivors = sieve_survivors(DEFAULT_GPU_SIEVE_PRIMES)
            results = [f.result() for f in futures]
        status = 0
        for res in results:
            if "error" in res:
                status = 1
                print("BUILD FAILED: %s VectorSize %d\n%s" % (res["target"], res["vector_size"], res["error"]),
                      file=sys.stderr)
        print_report(results, survivors, args, tree, num_classes, num_candidate)
        if args.check:
            for res in results:
                if res.get("missing") or (res.get("loops") is not None and not any(
                        is_trial_kernel(k) for k in res["loops"])):
                    print("CHECK FAILED: %s VectorSize %d: trial kernels without a squaring loop: %s" % (
                        res["target"], res["vector_size"], ", ".join(res.get("missing") or ["all"])))
                    status = 1
        return status
    finally:
        if not args.keep:
            shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
