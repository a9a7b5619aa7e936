/* Trial factoring of candidates sieved on the host: the shared test of a
 * vector of candidates and the kernels of ids 2..19.
 *
 * Arguments as the host sets them: 0 exp, 1 k_base (family format), 2 k_tab,
 * 3 shiftcount, 4 pre-init value (b_preinit / b_in), 5 RES, 6 bit_min - 63
 * (cl_barrett24_70) or bit_max65.  Work item i (counted over the 2-D range)
 * tests entries VECTOR_SIZE*i .. VECTOR_SIZE*i + VECTOR_SIZE - 1 of k_tab.
 *
 * The kernels compute 2^-p mod q themselves (kx_plan) and so need neither
 * shiftcount nor the pre-init value.  Stages that end at 2^64 or below run
 * the two-limb core; all others, and the kernels without a bit_max65
 * argument that reach beyond 2^64, the three-limb core. */

/* Tests k = k_base + 4620 * n for the lanes of n that are set in `valid`
 * and reports each q = 2kp + 1 that divides 2^p - 1. */
inline void kx_trial(uint p, ulong k_base, uint_v n, uint_v valid, __global uint *res, uint pieces,
                     int use64)
{
  limb_v q0, q1, q2;
  kx_make_q(p, k_base, n, &q0, &q1, &q2);
  uint s, f0, l;
  limb_v z;
  if (use64) {
    kx_plan(p, 64, &s, &f0, &l);
    limb_v x0, x1;
    kx64_pow_minus(s, f0, l, q0, q1, &x0, &x1);
    z = (x0 ^ (limb_v)1) | x1 | q2; /* q at 2^64 or above is not tested */
  } else {
    kx_plan(p, 96, &s, &f0, &l);
    limb_v x0, x1, x2;
    kx96_pow_minus(s, f0, l, q0, q1, q2, &x0, &x1, &x2);
    z = (x0 ^ (limb_v)1) | x1 | x2 | (q2 >> 30); /* the core needs q < 2^94 */
  }
  /* 1 where z is 0 */
  uint_v hit = KX_TO_UINT(((limb_v)1 - ((z | ((limb_v)0 - z)) >> 63))) & valid;
  if (KX_ANY(hit != (uint_v)0)) kx_report_hits(res, pieces, hit, q0, q1, q2);
}

#define KX_GID() (get_global_id(0) + get_global_id(1) * get_global_size(0))

#define KX_TRIAL_HOST(k, pieces, use64) \
  kx_trial(exp, (k), KX_LOAD(KX_GID(), k_tab), (uint_v)1, res, (pieces), (use64))

#define KX_KERNEL_24(name, use64, extra)                                                         \
  __kernel void name(uint exp, kx_k3_t k_base, __global const uint *k_tab, uint shiftcount,     \
                     kx_preinit_t b_preinit, __global uint *res extra)                            \
  {                                                                                              \
    KX_TRIAL_HOST(kx_k_from_24bit(k_base), KX_PIECES_24, use64);                                 \
  }

#define KX_KERNEL_32(name, use64)                                                                \
  __kernel void name(uint exp, kx_k3_t k_base, __global const uint *k_tab, uint shiftcount,     \
                     kx_preinit_t b_preinit, __global uint *res, int bit_max65)                   \
  {                                                                                              \
    KX_TRIAL_HOST(kx_k_from_32bit(k_base), KX_PIECES_32, use64);                                 \
  }

#define KX_KERNEL_15(name)                                                                       \
  __kernel void name(uint exp, kx_k5_t k_base, __global const uint *k_tab, uint shiftcount,     \
                     kx_preinit_t b_in, __global uint *res, int bit_max65)                        \
  {                                                                                              \
    KX_TRIAL_HOST(kx_k_from_15bit(k_base), KX_PIECES_30, bit_max65 < 0);                         \
  }

KX_KERNEL_24(korvex_cl_71, 0, )
KX_KERNEL_24(korvex_cl_63, 1, )
KX_KERNEL_24(cl_barrett24_70, 0, KX_COMMA int bit_min63)

KX_KERNEL_32(cl_barrett32_79, bit_max65 < 0)
KX_KERNEL_32(cl_barrett32_77, bit_max65 < 0)
KX_KERNEL_32(cl_barrett32_76, bit_max65 < 0)
KX_KERNEL_32(cl_barrett32_92, bit_max65 < 0)
KX_KERNEL_32(cl_barrett32_88, bit_max65 < 0)
KX_KERNEL_32(cl_barrett32_87, bit_max65 < 0)
KX_KERNEL_32(cl_mg62, 1)

KX_KERNEL_15(cl_barrett15_73)
KX_KERNEL_15(cl_barrett15_69)
KX_KERNEL_15(cl_barrett15_70)
KX_KERNEL_15(cl_barrett15_71)
KX_KERNEL_15(cl_barrett15_88)
KX_KERNEL_15(cl_barrett15_83)
KX_KERNEL_15(cl_barrett15_82)
KX_KERNEL_15(cl_mg88)
