/* Modular arithmetic for odd q < 2^(14n - 2), n = 5, 6 or 7 limbs of 14
 * bits held in 32-bit lanes, Montgomery form with R = 2^(14n).  Values are
 * kept below 2q: with 4q < R a squaring of such a value again ends below
 * 2q.
 *
 * This is the core of GPUs: a product of two limbs (up to 15 bits where one
 * is doubled) fits the 24-bit multiply-add, mad24, which GPUs issue at full
 * rate (AMD v_mad_u32_u24), against a quarter of that for a 32 x 32-bit
 * multiply.  The column sums of a whole squaring fit 32 bits without a
 * carry between them: column k holds at most n products of the square and
 * n of the reduction, each below 2^28, and a carry below 2^18, so at most
 * 2n * 2^28 + 2^18 < 2^32 for n <= 7.  Only the reduction's carries run
 * from column to column, one per limb. */

#define KX14_BITS 14
#define KX14_MASK 0x3FFFu

/* Only the low 14 bits of the product that gives m count, and the
 * compiler, seeing that, may make the 24-bit multiply a 32-bit one
 * (quarter rate on AMD).  An empty statement that claims to change the
 * product keeps all its bits in use. */
#if defined(__AMDGCN__)
#define KX14_OPAQUE(x) __asm__("" : "+v"(x))
#else
#define KX14_OPAQUE(x) ((void)0)
#endif

/* The trial kernels call the cores, one function each, rather than inline
 * all three: inlined, a kernel takes the registers of the three together
 * (on AMD gfx906 at VectorSize 1 87 VGPRs against 53, half the waves per
 * SIMD), Intel's compiler takes three to four times as long and the PTX
 * for NVIDIA grows tenfold. */
#ifndef KX14_POW_ATTR
#define KX14_POW_ATTR __attribute__((noinline)) static
#endif

/* The plan of 2^-p mod q is the same for every work item of a launch.  A
 * function's arguments arrive in vector registers on AMD, so the loop over
 * the plan's bits would run on per-lane values and masks; read from the
 * first lane, they go to scalar registers and the loop is a scalar one. */
#if defined(__AMDGCN__)
#define KX14_UNIFORM(x) ((x) = __builtin_amdgcn_readfirstlane(x))
#else
#define KX14_UNIFORM(x) ((void)0)
#endif

#define KX14_N 5
#include "kx_core14_n.cl"
#undef KX14_N
#define KX14_N 6
#include "kx_core14_n.cl"
#undef KX14_N
#define KX14_N 7
#include "kx_core14_n.cl"
#undef KX14_N
