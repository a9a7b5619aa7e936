/* test_k: a small check that the device computes and writes the result
 * buffer, run by --CLtest on 1 to 10 work items.
 *
 * Work item i reduces hi * 2^64 + lo + i modulo q (q < 2^32), estimating
 * each quotient with the single-precision reciprocal qr and correcting it
 * exactly, then adds one to res[0] and stores (i, remainder, status) as
 * entry res[0] - 1 while fewer than ten are stored.  For hi 10, lo 25 and
 * q 25165824 the remainder is 16777241 + i. */

static inline ulong kx_test_k_mod(ulong x, ulong q, float qr)
{
  /* x < 2^57: two float estimates leave a remainder within a few q */
  long r = (long)x - (long)((float)x * qr) * (long)q;
  r -= (long)((float)r * qr) * (long)q;
  while (r < 0) r += (long)q;
  while (r >= (long)q) r -= (long)q;
  return (ulong)r;
}

__kernel void test_k(ulong hi, ulong lo, ulong q, float qr, __global uint *res, uint status)
{
  const uint i = get_global_id(0);
  if (q == 0 || q > 0xFFFFFFFFUL) return;
  ulong r = kx_test_k_mod(hi, q, qr);
  r = kx_test_k_mod((r << 32) | (lo >> 32), q, qr);
  r = kx_test_k_mod((r << 32) | (lo & 0xFFFFFFFFUL), q, qr);
  r = kx_test_k_mod(r + i, q, qr);
  kx_report(res, i, (uint)r, status);
}
