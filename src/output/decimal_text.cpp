/*
 * Turns multi-word unsigned integers into decimal text by dividing them by ten until nothing is
 * left, collecting the remainders as digits and then reversing them. The 90-bit layout is divided
 * in its own 30-bit limbs; the 72-bit and 96-bit layouts are first widened to six 32-bit words.
 */
#include "output/decimal_text.h"

#include <cstring>

namespace {

// 2^90 is about 1.2e27, 28 digits, so 29 leaves one spare.
constexpr int DIGITS_90 = 29;
// 2^192 is about 6.3e57, exactly 58 digits.
constexpr int DIGITS_192 = 58;

// Copies the digits produced least significant first (digits[0 .. n-1]) into
// out most significant first, cut like snprintf; returns the full length.
size_t decimal_emit(const char *digits, size_t n, char *out, size_t out_size)
{
  if (n == 0) {
    digits = "0";
    n = 1;
  }
  if (out_size == 0) return n;
  size_t keep = n < out_size - 1 ? n : out_size - 1;
  for (size_t i = 0; i < keep; i++) out[i] = digits[n - 1 - i];
  out[keep] = '\0';
  return n;
}

// Repeated division by ten of limbs[0 .. count-1] (least significant first,
// each holding limb_bits bits), most significant limb first.
size_t decimal_divide_down(uint32_t *limbs, int count, int limb_bits, int max_digits, char *out, size_t out_size)
{
  char digits[DIGITS_192];
  size_t n = 0;
  for (;;) {
    bool zero = true;
    for (int i = 0; i < count; i++) zero = zero && limbs[i] == 0;
    if (zero || (int)n >= max_digits) break;
    uint64_t r = limbs[count - 1] % 10;
    limbs[count - 1] /= 10;
    for (int i = count - 2; i >= 0; i--) {
      // The remainder r is at most 9, so v fits 64 bits and the quotient fits the limb again. For
      // 2^30 in 30-bit limbs {0, 1, 0}, r is 1 at the lowest limb: v = 1073741824, the limb
      // becomes 107374182 and the digit is 4.
      uint64_t v = (r << limb_bits) + limbs[i];
      limbs[i] = (uint32_t)(v / 10);
      r = v % 10;
    }
    digits[n++] = (char)('0' + r);
  }
  return decimal_emit(digits, n, out, out_size);
}

} // namespace

size_t to_decimal_90(int90_t a, char *out, size_t out_size)
{
  uint32_t limbs[3] = {a.d0, a.d1, a.d2};
  return decimal_divide_down(limbs, 3, 30, DIGITS_90, out, out_size);
}

size_t to_decimal_192(int192_t a, char *out, size_t out_size)
{
  uint32_t limbs[6] = {a.d0, a.d1, a.d2, a.d3, a.d4, a.d5};
  return decimal_divide_down(limbs, 6, 32, DIGITS_192, out, out_size);
}

size_t to_decimal_96(int96_t a, char *out, size_t out_size)
{
  return to_decimal_192(int192_t{a.d0, a.d1, a.d2, 0, 0, 0}, out, out_size);
}

size_t to_decimal_72(int72_t a, char *out, size_t out_size)
{
  int192_t w{};
  // Expects limbs below 2^24, so the additions cannot carry. With d1 = 0x123456 the low byte 0x56
  // becomes the top of w.d0, and 0x1234 the bottom of w.d1.
  w.d0 = a.d0 + (a.d1 << 24);
  w.d1 = (a.d1 >> 8) + (a.d2 << 16);
  w.d2 = a.d2 >> 16;
  return to_decimal_192(w, out, out_size);
}

size_t to_decimal_pieces(uint32_t piece_bits, uint32_t hi, uint32_t mid, uint32_t lo, char *out, size_t out_size)
{
  if (piece_bits == 24) return to_decimal_72(int72_t{lo, mid, hi}, out, out_size);
  if (piece_bits == 30) return to_decimal_90(int90_t{lo, mid, hi}, out, out_size);
  return to_decimal_96(int96_t{lo, mid, hi}, out, out_size);
}
