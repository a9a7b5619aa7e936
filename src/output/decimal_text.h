// Decimal text of the wide unsigned integers the kernels report factors in.
//
// Layouts (32-bit words, least significant first):
//   int90_t   d0 + d1*2^30 + d2*2^60             (30-bit limbs)
//   int192_t  d0 + d1*2^32 + ... + d5*2^160
//   int96_t   d0 + d1*2^32 + d2*2^64             (converted as 192-bit)
//   int72_t   d0 + d1*2^24 + d2*2^48             (24-bit limbs, converted as 192-bit)
// The text is plain digits, most significant first, "0" for zero.
#pragma once

#include <cstddef>
#include <cstdint>

struct int72_t {
  uint32_t d0, d1, d2;
};
struct int90_t {
  uint32_t d0, d1, d2;
};
struct int96_t {
  uint32_t d0, d1, d2;
};
struct int192_t {
  uint32_t d0, d1, d2, d3, d4, d5;
};

// Buffer sizes (digits + NUL) that always hold the text of a layout.
constexpr size_t DECIMAL_90_SIZE = 30;
constexpr size_t DECIMAL_192_SIZE = 59;

/* decimal_text.cpp */
// Each conversion writes the text into out like snprintf: at most
// out_size - 1 digits and a NUL (nothing when out_size is 0), and returns
// the length of the full text.  A buffer of the layout's size never cuts.
size_t to_decimal_90(int90_t a, char *out, size_t out_size);
size_t to_decimal_192(int192_t a, char *out, size_t out_size);
// Widened to 192 bits (d3 = d4 = d5 = 0).
size_t to_decimal_96(int96_t a, char *out, size_t out_size);
// Repacked to 192 bits: w0 = d0 + d1*2^24, w1 = d1/2^8 + d2*2^16, w2 = d2/2^16.
size_t to_decimal_72(int72_t a, char *out, size_t out_size);

// Text of one result-buffer entry (hi, mid, lo: the entry's words in buffer
// order, most significant first) whose pieces are piece_bits wide: 24
// (int72_t), 30 (int90_t) or 32 (int96_t, also for any other width).  out
// needs DECIMAL_192_SIZE bytes to hold any text; returns as the conversions do.
size_t to_decimal_pieces(uint32_t piece_bits, uint32_t hi, uint32_t mid, uint32_t lo, char *out,
                         size_t out_size);
