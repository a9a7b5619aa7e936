#include "sieve/class_sieve.h"

#include <cstdlib>
#include <cstring>

#include "common/class_count.h"
#include "sieve/sieve_setup.h"
#include "sieve/sieve_workers.h"

int32_t resume_bit = SIEVE_SIZE;
uint64_t sieve_table_k_base = 0;

namespace {

// Start of the last, partial word of a segment.
const int32_t SIEVE_FULL_WORD_BITS = (SIEVE_SIZE / 32) * 32;
// The class being sieved.
uint64_t class_k_start = 0;
// Sieve primes prepared by Init_class (prime_table indices below this), and
// whether the sieve arrays are ready for the class at all.
uint32_t class_primes = 0;
bool class_ready = false;
// Without a prime table nothing is sieved: the k of the next table's entry 0.
uint64_t class_unsieved_next_k = 0;
// Index of the next segment to be sieved; the segment in sieve_bits is the
// one before it.
uint64_t class_next_segment = 0;

// Per-prime constants that turn the first-multiple computation into two
// reductions (index i, P = prime_table[i]):
//   offset(k) = -(2 p k + 1) / (9240 p) = neg_inv_4620 * k + neg_inv_9240p  (mod P)
// neg_inv_4620 and the reduction constant depend on P only; neg_inv_9240p is
// rebuilt when the exponent changes or more primes are needed.
uint32_t *neg_inv_4620 = nullptr;
uint64_t *reduce_magic = nullptr; // floor((2^64 - 1) / P)
uint32_t prime_consts_count = 0;
uint32_t *neg_inv_9240p = nullptr;
uint32_t exponent_consts_count = 0;
uint32_t exponent_consts_p = 0;

// x mod P from floor((2^64 - 1) / P); the estimated quotient is low by at
// most 2.
inline uint32_t sieve_reduce(uint64_t x, uint32_t P, uint64_t magic)
{
  const uint64_t q = (uint64_t)(((unsigned __int128)x * magic) >> 64);
  uint64_t r = x - q * P;
  if (r >= P) r -= P;
  if (r >= P) r -= P;
  return (uint32_t)r;
}

void sieve_prepare_prime_consts(uint32_t n)
{
  for (uint32_t i = prime_consts_count; i < n; ++i) {
    const uint32_t P = prime_table[i];
    reduce_magic[i] = UINT64_MAX / P;
    const int32_t inv = mod_inverse_mul((int32_t)(NUM_CLASSES % P), (int32_t)P, 1);
    neg_inv_4620[i] = inv == 0 ? 0 : P - (uint32_t)inv;
  }
  if (n > prime_consts_count) prime_consts_count = n;
}

// Needs p mod P != 0 for every prime below n, which Init_class ensures by
// using only primes below the exponent.
void sieve_prepare_exponent_consts(uint32_t p, uint32_t n)
{
  if (p != exponent_consts_p) exponent_consts_count = 0;
  exponent_consts_p = p;
  for (uint32_t i = exponent_consts_count; i < n; ++i) {
    const uint32_t P = prime_table[i];
    const uint32_t a = (uint32_t)(((uint64_t)p * (2 * NUM_CLASSES)) % P);
    const int32_t inv = mod_inverse_mul((int32_t)a, (int32_t)P, 1);
    neg_inv_9240p[i] = inv == 0 ? 0 : P - (uint32_t)inv;
  }
  if (n > exponent_consts_count) exponent_consts_count = n;
}

} // namespace

uint32_t class_sieve_prime_count(uint32_t exponent, uint32_t sieve_primes)
{
  uint32_t n = sieve_primes;
  if (n < SIEVE_SPLIT) n = SIEVE_SPLIT;
  if (n > SIEVE_PRIME_COUNT) n = SIEVE_PRIME_COUNT;
  if (prime_table[n - 1] >= exponent) {
    uint32_t lo = 0, hi = n - 1; // first index whose prime is >= exponent
    while (lo < hi) {
      const uint32_t mid = lo + (hi - lo) / 2;
      if (prime_table[mid] >= exponent)
        hi = mid;
      else
        lo = mid + 1;
    }
    n = lo;
  }
  return n;
}

namespace {

// Clears the bits of the primes at indices [first, last) in bits by 32
// walks per prime, each with one mask and a stride of P words, and moves
// their offsets on to the next segment.
void sieve_word_stepping(uint32_t *bits, uint32_t *offsets, uint32_t first, uint32_t last)
{
  for (uint32_t i = first; i < last; ++i) {
    const uint32_t P = prime_table[i];
    const uint32_t o = offsets[i];
    for (uint32_t r = 0; r < 32; ++r) {
      const uint32_t s = o + r * P;
      const uint32_t mask = bit_mask_clear[s & 31];
      for (uint32_t w = s >> 5; w < SIEVE_WORDS; w += P) bits[w] &= mask;
    }
    offsets[i] = (o + P - SIEVE_SIZE % P) % P;
  }
}

// Clears the bits of the primes at indices [first, last) one multiple at a
// time and moves their offsets on to the next segment.
void sieve_plain(uint32_t *bits, uint32_t *offsets, uint32_t first, uint32_t last)
{
  for (uint32_t i = first; i < last; ++i) {
    const uint32_t P = prime_table[i];
    uint32_t o = offsets[i];
    for (; o < SIEVE_SIZE; o += P) bits[o >> 5] &= ~(1u << (o & 31));
    offsets[i] = o - SIEVE_SIZE;
  }
}

// Stores v0 + the position of every set bit of word, ascending, at out and
// returns their count.  Writes up to 32 entries beyond the count as
// scratch: out needs room for count + 32.
inline uint32_t sieve_decode_word(uint32_t word, uint32_t v0, uint32_t *out)
{
  uint32_t written = 0;
  for (uint32_t b = 0; b < 4; ++b) {
    const uint32_t *row = byte_bit_table[(word >> (8 * b)) & 0xFF];
    const uint32_t v = v0 + 8 * b;
    uint32_t *o = out + written;
    o[0] = v + row[0];
    o[1] = v + row[1];
    o[2] = v + row[2];
    o[3] = v + row[3];
    if (row[8] > 4) {
      o[4] = v + row[4];
      o[5] = v + row[5];
      o[6] = v + row[6];
      o[7] = v + row[7];
    }
    written += row[8];
  }
  return written;
}

void sieve_next_segment(uint32_t n)
{
  class_sieve_segment(sieve_template, prime_offset, n, sieve_bits);
  ++class_next_segment;
}

} // namespace

int32_t mod_inverse_mul(int32_t a, int32_t m, int32_t c)
{
  if (c == 0) return 0;
  if (a == 1) return c;
  if (m <= 1) return 0;
  int64_t r0 = m, r1 = a % m;
  if (r1 < 0) r1 += m;
  int64_t t0 = 0, t1 = 1;
  while (r1 != 0) {
    const int64_t q = r0 / r1;
    const int64_t r2 = r0 - q * r1;
    r0 = r1;
    r1 = r2;
    const int64_t t2 = t0 - q * t1;
    t0 = t1;
    t1 = t2;
  }
  if (r0 != 1) return 0; // a shares a factor with m
  if (t0 < 0) t0 += m;
  int64_t cm = c % m;
  if (cm < 0) cm += m;
  return (int32_t)((cm * t0) % m);
}

bool class_sieve_prepare(uint32_t exponent, uint32_t n)
{
  if (prime_table == nullptr || neg_inv_9240p == nullptr) return false;
  sieve_prepare_prime_consts(n);
  sieve_prepare_exponent_consts(exponent, n);
  return true;
}

void class_sieve_offsets(uint64_t k_start, uint32_t n, uint32_t *offsets)
{
  for (uint32_t i = 4; i < n; ++i) {
    const uint32_t P = prime_table[i];
    const uint64_t magic = reduce_magic[i];
    const uint64_t km = sieve_reduce(k_start, P, magic);
    offsets[i] = sieve_reduce((uint64_t)neg_inv_4620[i] * km + neg_inv_9240p[i], P, magic);
  }
}

void class_sieve_template(const uint32_t *offsets, uint32_t n, uint32_t *tmpl)
{
  // SIEVE_SIZE is a multiple of 13 * 17 * 19 * 23, so the pattern repeats
  // per segment.
  std::memset(tmpl, 0xFF, SIEVE_BYTES);
  for (uint32_t i = 4; i < 8 && i < n; ++i) {
    const uint32_t P = prime_table[i];
    for (uint32_t o = offsets[i]; o < SIEVE_SIZE; o += P) tmpl[o >> 5] &= bit_mask_clear[o & 31];
  }
}

void class_sieve_segment(const uint32_t *tmpl, uint32_t *offsets, uint32_t n, uint32_t *bits)
{
  std::memcpy(bits, tmpl, SIEVE_BYTES);
  sieve_word_stepping(bits, offsets, 7, n < SIEVE_SPLIT ? n : SIEVE_SPLIT);
  if (n > SIEVE_SPLIT) sieve_plain(bits, offsets, SIEVE_SPLIT, n);
}

namespace {

// Set bits of x by adding neighbouring fields (the build targets no
// particular CPU, where __builtin_popcount is a library call per word).
inline uint32_t sieve_popcount64(uint64_t x)
{
  x = x - ((x >> 1) & 0x5555555555555555ULL);
  x = (x & 0x3333333333333333ULL) + ((x >> 2) & 0x3333333333333333ULL);
  x = (x + (x >> 4)) & 0x0F0F0F0F0F0F0F0FULL;
  return (uint32_t)((x * 0x0101010101010101ULL) >> 56);
}

} // namespace

uint32_t class_sieve_count(const uint32_t *bits, uint32_t nbits)
{
  if (nbits > SIEVE_SIZE) nbits = SIEVE_SIZE;
  uint32_t count = 0;
  const uint32_t words = nbits / 32;
  uint32_t w = 0;
  for (; w + 1 < words; w += 2) count += sieve_popcount64(bits[w] | (uint64_t)bits[w + 1] << 32);
  if (w < words) count += sieve_popcount64(bits[w++]);
  if (nbits % 32) count += sieve_popcount64(bits[words] & ((1u << (nbits % 32)) - 1));
  return count;
}

uint32_t class_sieve_survivors(const uint32_t *bits, uint32_t *out)
{
  uint32_t written = 0;
  for (uint32_t w = 0; w < SIEVE_FULL_WORD_BITS / 32; ++w)
    written += sieve_decode_word(bits[w], w * 32, out + written);
  for (uint32_t pos = SIEVE_FULL_WORD_BITS; pos < SIEVE_SIZE; ++pos)
    if (bits[pos >> 5] & bit_mask_set[pos & 31]) out[written++] = pos;
  return written;
}

void Init_class(uint32_t exponent, uint64_t k_start, uint32_t sieve_primes)
{
  class_k_start = k_start;
  class_next_segment = 0;
  sieve_table_k_base = k_start;
  resume_bit = SIEVE_SIZE;
  class_primes = 0;
  class_ready = false;
  class_unsieved_next_k = k_start;
  sieve_workers_forget_class();
  if (prime_table == nullptr) return;
  const uint32_t n = class_sieve_prime_count(exponent, sieve_primes);
  if (!class_sieve_prepare(exponent, n)) return;
  class_sieve_offsets(k_start, n, prime_offset);
  class_sieve_template(prime_offset, n, sieve_template);
  class_primes = n;
  class_ready = true;
}

void collect_candidates(int32_t ktab_size, uint32_t *ktab, uint32_t sieve_primes)
{
  if (ktab_size <= 0) return;
  if (!class_ready) {
    // No sieve prepared (no prime table): every member of the class survives.
    for (int32_t e = 0; e < ktab_size; ++e) ktab[e] = (uint32_t)e;
    sieve_table_k_base = class_unsieved_next_k;
    class_unsieved_next_k += (uint64_t)NUM_CLASSES * (uint64_t)ktab_size;
    return;
  }
  uint32_t n = class_sieve_prime_count(UINT32_MAX, sieve_primes);
  if (n > class_primes) n = class_primes;

  const uint32_t *bits = sieve_bits;
  int32_t written = 0;
  int32_t pos;
  int64_t base;
  if (resume_bit < SIEVE_SIZE) {
    pos = resume_bit;
    base = -(int64_t)resume_bit;
    sieve_table_k_base = class_k_start +
                         (uint64_t)NUM_CLASSES * ((class_next_segment - 1) * SIEVE_SIZE + resume_bit);
  } else {
    base = 0;
    sieve_table_k_base = class_k_start + (uint64_t)NUM_CLASSES * (class_next_segment * SIEVE_SIZE);
    sieve_next_segment(n);
    pos = 0;
  }

  for (;;) {
    // Up to the next word boundary, bit by bit.
    for (; pos < SIEVE_SIZE && (pos & 31) != 0; ++pos) {
      if (bits[pos >> 5] & bit_mask_set[pos & 31]) {
        ktab[written++] = (uint32_t)(base + pos);
        if (written == ktab_size) {
          resume_bit = pos + 1;
          return;
        }
      }
    }
    // Whole words, a byte per table look-up.  Entries past a byte's count
    // are scratch for the next byte; the margin of 33 keeps them inside.
    for (; pos < SIEVE_FULL_WORD_BITS && written + 33 < ktab_size; pos += 32) {
      written += (int32_t)sieve_decode_word(bits[pos >> 5], (uint32_t)(base + pos), ktab + written);
    }
    // The partial last word, and the rest once the table is nearly full.
    for (; pos < SIEVE_SIZE; ++pos) {
      if (bits[pos >> 5] & bit_mask_set[pos & 31]) {
        ktab[written++] = (uint32_t)(base + pos);
        if (written == ktab_size) {
          resume_bit = pos + 1;
          return;
        }
      }
    }
    base += SIEVE_SIZE;
    sieve_next_segment(n);
    pos = 0;
  }
}

bool class_sieve_alloc(void)
{
  if (neg_inv_4620 == nullptr) neg_inv_4620 = (uint32_t *)std::malloc(SIEVE_PRIME_COUNT * sizeof(uint32_t));
  if (reduce_magic == nullptr) reduce_magic = (uint64_t *)std::malloc(SIEVE_PRIME_COUNT * sizeof(uint64_t));
  if (neg_inv_9240p == nullptr) neg_inv_9240p = (uint32_t *)std::malloc(SIEVE_PRIME_COUNT * sizeof(uint32_t));
  // A new prime table (sieve_setup again) starts the constants afresh.
  prime_consts_count = 0;
  exponent_consts_count = 0;
  exponent_consts_p = 0;
  class_ready = false;
  return neg_inv_4620 != nullptr && reduce_magic != nullptr && neg_inv_9240p != nullptr;
}

void class_sieve_release(void)
{
  sieve_workers_stop();
  std::free(neg_inv_4620);
  std::free(reduce_magic);
  std::free(neg_inv_9240p);
  neg_inv_4620 = nullptr;
  reduce_magic = nullptr;
  neg_inv_9240p = nullptr;
  prime_consts_count = 0;
  exponent_consts_count = 0;
  exponent_consts_p = 0;
  class_primes = 0;
  class_ready = false;
}
