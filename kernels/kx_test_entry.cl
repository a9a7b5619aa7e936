/* Test-only entry to the arithmetic cores, built only with
 * -DKORVEX_TEST_ENTRY.
 *
 * kx_test_pow: work item i takes the exponent ps[i] and the VECTOR_SIZE
 * moduli of vector i of the three limb arrays qw[0..count), qw[count..2count),
 * qw[2count..3count) (count entries each, least significant limb first), and
 * writes 2^-p mod q, fully reduced, to out in the same layout.  core 64 runs
 * the two-limb core (q < 2^63), any other value the three-limb core
 * (q < 2^94). */

__kernel void kx_test_pow(uint count, uint core, __global const uint *ps, __global const uint *qw,
                          __global uint *out)
{
  const size_t i = get_global_id(0);
  const uint p = ps[i];
  limb_v q0 = KX_TO_LIMB(KX_LOAD(i, qw));
  limb_v q1 = KX_TO_LIMB(KX_LOAD(i, qw + count));
  limb_v q2 = KX_TO_LIMB(KX_LOAD(i, qw + 2 * count));
  limb_v x0, x1, x2 = (limb_v)0;
  uint s, l;
  int f0;
  if (core == 64) {
    kx_plan(p, 64, &s, &f0, &l);
    kx64_pow_minus(s, f0, l, q0, q1, &x0, &x1);
  } else {
    kx_plan(p, 96, &s, &f0, &l);
    kx96_pow_minus(s, f0, l, q0, q1, q2, &x0, &x1, &x2);
  }
#if VECTOR_SIZE == 1
  out[i] = (uint)x0;
  out[i + count] = (uint)x1;
  out[i + 2 * count] = (uint)x2;
#else
  KX_XCAT(vstore, VECTOR_SIZE)(KX_TO_UINT(x0), i, out);
  KX_XCAT(vstore, VECTOR_SIZE)(KX_TO_UINT(x1), i, out + count);
  KX_XCAT(vstore, VECTOR_SIZE)(KX_TO_UINT(x2), i, out + 2 * count);
#endif
}
