/* Which core tests which q on which kind of device.  A vector of candidates
 * goes to the first core of its device's rows whose span holds every q of
 * the vector (q < 2^BITS); R = 2^RBITS is the Montgomery radix of the
 * core's plan (kx_plan).  The trial kernels (kx_trial, kx_trial_vectors
 * and the side-by-side forms) and the test entry read the spans from here.
 *
 *   device form                  core                       BITS   RBITS
 *   CPU (KX_SCALAR64)            one word, in SIMD lanes      64      64
 *                                (KX_V64) or scalar
 *   CPU with AVX-512 and IFMA    52-bit limbs (KX_IFMA72)     72   kxi_plan
 *   CPU with doubles otherwise   floating point (KX_FP72)     72      75
 *   CPU, the rest                three 32-bit limbs           94      96
 *   GPU (KX_CORE14)              five 14-bit limbs            68      70
 *                                six 14-bit limbs             82      84
 *                                seven 14-bit limbs           96      98
 *
 * The side-by-side forms of a CPU core (KX_HYBRID, the chains of KX_V64
 * and of the 2^72 cores) take runs of vectors that all lie in that core's
 * span, below 2^64 or from 2^64 to 2^72.  The two-limb core (q < 2^63) is
 * the cheaper limb core below 2^63 where the one-word core is not built; a
 * CPU form reaches it no more, as the one-word core takes every q below
 * 2^64 first.  q of 2^96 and more lie far beyond every kernel's span. */

#define KX_W64_BITS 64
#define KX_W64_RBITS 64
#define KX_W72_BITS 72
#define KXF_RBITS 75
#define KX_L64_BITS 63
#define KX_L64_RBITS 64
#define KX_L96_BITS 94
#define KX_L96_RBITS 96
#define KX14_5_BITS 68
#define KX14_5_RBITS 70
#define KX14_6_BITS 82
#define KX14_6_RBITS 84
#define KX14_7_BITS 96
#define KX14_7_RBITS 98

/* Per lane: whether q, of high limb q2 (bits 64 and up), lies below
 * 2^bits, for bits from 64 to 127. */
#define KX_LANE_BELOW(q2, bits) (((q2) >> ((bits)-64)) == (limb_v)0)
/* Whether every lane's q lies below 2^bits. */
#define KX_ALL_BELOW(q2, bits) (!KX_ANY(((q2) >> ((bits)-64)) != (limb_v)0))
