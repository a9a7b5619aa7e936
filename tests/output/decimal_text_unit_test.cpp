// Decimal text of the four wide-integer layouts, checked against GMP.
#include <gtest/gtest.h>
#include <gmpxx.h>

#include <cstring>
#include <random>
#include <string>

#include "output/decimal_text.h"

namespace {

// GMP value of limbs (least significant first), limb i weighted 2^(shift*i).
mpz_class reference(const uint32_t *limbs, int count, int shift)
{
  mpz_class v = 0;
  for (int i = count - 1; i >= 0; i--) v = (v << shift) + limbs[i];
  return v;
}

std::string text90(int90_t a)
{
  char out[DECIMAL_90_SIZE];
  size_t n = to_decimal_90(a, out, sizeof out);
  EXPECT_EQ(n, std::strlen(out));
  return out;
}
template <typename T, size_t (*F)(T, char *, size_t)> std::string text192(T a)
{
  char out[DECIMAL_192_SIZE];
  size_t n = F(a, out, sizeof out);
  EXPECT_EQ(n, std::strlen(out));
  return out;
}
std::string text96(int96_t a) { return text192<int96_t, to_decimal_96>(a); }
std::string text72(int72_t a) { return text192<int72_t, to_decimal_72>(a); }
std::string text192w(int192_t a) { return text192<int192_t, to_decimal_192>(a); }

// Random word with a random number of significant bits (0 ... bits), so that
// short numbers, zero limbs and full limbs all occur.
uint32_t random_word(std::mt19937_64 &rng, int bits)
{
  int keep = (int)(rng() % (uint64_t)(bits + 1));
  if (keep == 0) return 0;
  uint64_t mask = keep >= 32 ? 0xFFFFFFFFull : ((1ull << keep) - 1);
  return (uint32_t)(rng() & mask);
}

TEST(DecimalText, EdgeValues)
{
  struct row {
    std::string got;
    const char *want;
    const char *why;
  } rows[] = {
      {text90({0, 0, 0}), "0", "zero must give 0, not an empty text"},
      {text96({0, 0, 0}), "0", "zero in the 96-bit layout"},
      {text72({0, 0, 0}), "0", "zero in the 72-bit layout"},
      {text192w({0, 0, 0, 0, 0, 0}), "0", "zero in the 192-bit layout"},
      {text90({0, 1, 0}), "1073741824", "d1 weighs 2^30, not 2^32"},
      {text90({0, 0, 1}), "1152921504606846976", "d2 weighs 2^60"},
      {text96({0, 0, 1}), "18446744073709551616", "w2 weighs 2^64"},
      {text72({0, 0, 1}), "281474976710656", "a2 weighs 2^48"},
      {text72({0, 1, 0}), "16777216", "a1 weighs 2^24"},
      {text90({9, 0, 0}), "9", "one digit"},
      {text90({10, 0, 0}), "10", "trailing zero digit is kept"},
      {text96({0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu}), "79228162514264337593543950335", "2^96 - 1"},
      {text72({0xFFFFFF, 0xFFFFFF, 0xFFFFFF}), "4722366482869645213695", "2^72 - 1: carries between limbs"},
      {text90({0x3FFFFFFF, 0x3FFFFFFF, 0xFFFFFFFFu}), "4951760157141521099596496895", "2^92 - 1: 28 digits"},
  };
  for (const auto &r : rows) EXPECT_EQ(r.got, r.want) << r.why;
}

TEST(DecimalText, Largest192BitValueHas58Digits)
{
  const uint32_t m = 0xFFFFFFFFu;
  std::string t = text192w({m, m, m, m, m, m});
  EXPECT_EQ(t.size(), 58u);
  mpz_class ref = (mpz_class(1) << 192) - 1;
  EXPECT_EQ(t, ref.get_str());
}

TEST(DecimalText, RandomValuesOfEveryLayoutMatchGmp)
{
  std::mt19937_64 rng(20261222);
  for (int i = 0; i < 20000; i++) {
    uint32_t w[6];
    // 90-bit: d0, d1 of 30 bits, d2 of up to 32 bits.
    w[0] = random_word(rng, 30);
    w[1] = random_word(rng, 30);
    w[2] = random_word(rng, 32);
    ASSERT_EQ(text90({w[0], w[1], w[2]}), reference(w, 3, 30).get_str()) << w[0] << " " << w[1] << " " << w[2];
    // 90-bit limbs with all 32 bits set still follow d0 + d1*2^30 + d2*2^60.
    w[0] = random_word(rng, 32);
    w[1] = random_word(rng, 32);
    ASSERT_EQ(text90({w[0], w[1], w[2]}), reference(w, 3, 30).get_str()) << "wide 30-bit limbs";
    // 96-bit
    for (int j = 0; j < 3; j++) w[j] = random_word(rng, 32);
    ASSERT_EQ(text96({w[0], w[1], w[2]}), reference(w, 3, 32).get_str());
    // 72-bit: 24-bit limbs
    for (int j = 0; j < 3; j++) w[j] = random_word(rng, 24);
    ASSERT_EQ(text72({w[0], w[1], w[2]}), reference(w, 3, 24).get_str());
    // 192-bit
    for (int j = 0; j < 6; j++) w[j] = random_word(rng, 32);
    ASSERT_EQ(text192w({w[0], w[1], w[2], w[3], w[4], w[5]}), reference(w, 6, 32).get_str());
  }
}

TEST(DecimalText, EntryByPieceWidth)
{
  // Result-buffer words come most significant first; the width of the
  // pieces picks the layout.  A wrong layout turns a factor into a
  // different number.
  struct row {
    uint32_t piece_bits;
    int shift;
    const char *why;
  } rows[] = {
      {24, 24, "24-bit limbs"},
      {30, 30, "30-bit limbs"},
      {32, 32, "32-bit words"},
      {0, 32, "any other width: 32-bit words"},
  };
  for (const auto &r : rows) {
    uint32_t hi = 0x5A, mid = 0x123456, lo = 0xABCDE;
    uint32_t limbs[3] = {lo, mid, hi};
    char out[DECIMAL_192_SIZE];
    to_decimal_pieces(r.piece_bits, hi, mid, lo, out, sizeof out);
    EXPECT_EQ(std::string(out), reference(limbs, 3, r.shift).get_str()) << r.why;
  }
}

TEST(DecimalText, SmallBufferIsNeverOverrun)
{
  // 2^96 - 1 has 29 digits; every buffer size below that must be cut like
  // snprintf (prefix, NUL) without touching the byte after it.
  const std::string full = "79228162514264337593543950335";
  for (size_t size = 0; size <= full.size() + 1; size++) {
    char buf[64];
    std::memset(buf, '#', sizeof buf);
    size_t n = to_decimal_96({0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu}, buf, size);
    EXPECT_EQ(n, full.size()) << "returns the full length, size " << size;
    for (size_t i = size; i < sizeof buf; i++) {
      ASSERT_EQ(buf[i], '#') << "wrote past size " << size;
    }
    if (size > 0) {
      EXPECT_EQ(std::string(buf), full.substr(0, size - 1)) << "size " << size;
    }
  }
  // The 90-bit layout's own size holds its largest value.
  char out90[DECIMAL_90_SIZE];
  to_decimal_90({0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu}, out90, sizeof out90);
  uint32_t w[3] = {0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu};
  EXPECT_EQ(std::string(out90), reference(w, 3, 30).get_str());
}

} // namespace
