#include "sieve_reference.h"

#include <gmpxx.h>

#include <algorithm>
#include <map>

std::vector<uint32_t> ref_odd_primes_below(uint32_t limit)
{
  std::vector<bool> composite(limit, false);
  std::vector<uint32_t> primes;
  for (uint64_t n = 3; n < limit; n += 2) {
    if (composite[n]) continue;
    primes.push_back((uint32_t)n);
    // Smaller multiples of n have a smaller prime factor and are already marked; 2 * n skips the
    // even ones, so n = 3 marks 9, 15, 21.
    for (uint64_t m = n * n; m < limit; m += 2 * n) composite[m] = true;
  }
  return primes;
}

const std::vector<uint32_t> &ref_first_odd_primes(uint32_t count)
{
  static std::vector<uint32_t> primes;
  if (primes.size() < count) {
    // p_n < n (ln n + ln ln n) for n >= 6; 17,000,000 covers a million.
    primes = ref_odd_primes_below(count <= 1000 ? 10000 : 17000000);
  }
  // Map nodes never move, so a returned reference stays valid when later calls add other counts.
  static std::map<uint32_t, std::vector<uint32_t>> prefixes;
  auto it = prefixes.find(count);
  if (it == prefixes.end())
    it = prefixes.emplace(count, std::vector<uint32_t>(primes.begin(), primes.begin() + count)).first;
  return it->second;
}

std::vector<uint32_t> ref_sieve_primes(uint32_t p, uint32_t sieve_primes)
{
  uint32_t n = std::max<uint32_t>(sieve_primes, 250);
  n = std::min<uint32_t>(n, 1000000);
  const std::vector<uint32_t> &all = ref_first_odd_primes(1000000);
  std::vector<uint32_t> primes;
  for (uint32_t i = 4; i < n && all[i] < p; ++i) primes.push_back(all[i]);
  return primes;
}

std::vector<uint8_t> ref_class_survivors(uint32_t p, uint64_t k_start, const std::vector<uint32_t> &primes,
                                         uint64_t nbits)
{
  std::vector<uint8_t> alive(nbits, 1);
  const mpz_class k0 = mpz_class(std::to_string(k_start));
  const mpz_class q0 = 2 * mpz_class(p) * k0 + 1; // q of bit 0
  const mpz_class step = 2 * mpz_class(p) * 4620; // q grows by this per bit
  for (uint32_t P : primes) {
    const mpz_class m(P);
    mpz_class inv;
    if (mpz_invert(inv.get_mpz_t(), step.get_mpz_t(), m.get_mpz_t()) == 0) continue; // P never divides q
    // q0 + n * step = 0 (mod P)  <=>  n = -q0 / step (mod P)
    mpz_class n0 = -q0 * inv;
    // Floor division brings the negative product into 0 .. P-1: -20 with P = 13 becomes bit 6.
    mpz_fdiv_r(n0.get_mpz_t(), n0.get_mpz_t(), m.get_mpz_t());
    for (uint64_t n = n0.get_ui(); n < nbits; n += P) alive[n] = 0;
  }
  return alive;
}

bool ref_q_has_factor(uint32_t p, uint64_t k, const std::vector<uint32_t> &primes)
{
  // The cast comes first so that the whole product is computed in 128 bits.
  const unsigned __int128 q = (unsigned __int128)2 * p * k + 1;
  for (uint32_t P : primes)
    if (q % P == 0) return true;
  return false;
}
