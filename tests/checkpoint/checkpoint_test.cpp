// Checkpoint files: CRC against an independent GF(2) polynomial division,
// round trips, rotation, every rejection with the fall-back to the backup,
// failed writes, stops at random moments, and the factor list.
#include <gmp.h>
#include <gtest/gtest.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <memory>
#include <random>
#include <signal.h>
#include <stdexcept>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "checkpoint/checkpoint.h"
#include "support/scratch_dir.h"

namespace {

// Reference CRC: the message as a polynomial over GF(2) (first byte's top
// bit highest), times x^32, reduced modulo x^32 + 0x04C11DB7.
uint32_t reference_crc(const std::string &text)
{
  mpz_t m, p, t;
  mpz_init(m);
  // Bit 32 is written out here, which makes the divisor 33 bits long; the loop below relies on
  // that length when it lines up the top bits.
  mpz_init_set_str(p, "104C11DB7", 16);
  mpz_init(t);
  for (unsigned char c : text) {
    mpz_mul_2exp(m, m, 8);
    mpz_add_ui(m, m, c);
  }
  // Appends 32 zero bits, the place the remainder takes.
  mpz_mul_2exp(m, m, 32);
  // Long division without carries: for a remainder of n bits the divisor is shifted by n - 33 so
  // that both top bits meet, and the XOR clears that bit. The message byte 0x01 becomes 2^32,
  // which has 33 bits; the shift is 0 and one XOR leaves 0x04C11DB7. The loop ends once the
  // remainder fits in 32 bits.
  while (mpz_sizeinbase(m, 2) > 32 && mpz_sgn(m) != 0) {
    mpz_mul_2exp(t, p, mpz_sizeinbase(m, 2) - 33);
    mpz_xor(m, m, t);
  }
  uint32_t r = (uint32_t)mpz_get_ui(m);
  mpz_clears(m, p, t, nullptr);
  return r;
}

// Builds a record line with the reference CRC instead of checkpoint_crc, so a mistake in the
// tested CRC cannot hide in both the expected and the written file. The separating space is not
// part of the checksummed text.
std::string record(const std::string &fields)
{
  char crc[16];
  snprintf(crc, sizeof crc, " %08X\n", reference_crc(fields));
  return fields + crc;
}

// A missing file gives a text that no record equals, so a comparison fails with a readable
// message.
std::string read_file(const std::string &name)
{
  return scratch_exists(name) ? scratch_read(name) : "<missing>";
}

void write_file(const std::string &name, const std::string &content) { scratch_write(name, content); }

bool exists(const std::string &name) { return scratch_exists(name); }

// The file names below and the record texts in the tests spell this exponent out in decimal, so
// they must change together with it.
const uint32_t P = 66362159;
const char *const CKP = "M66362159.ckp";
const char *const BU = "M66362159.ckp.bu";
const char *const WR = "M66362159.ckp.write";
const char *const FAC = "M66362159.ckp.factors";

// Each test gets a fresh directory, so a record left by one test cannot be found by the next.
class checkpoint : public testing::Test {
 protected:
  std::unique_ptr<scratch_dir> dir;
  void SetUp() override { dir.reset(new scratch_dir()); }
  void TearDown() override { dir.reset(); }
};

struct read_result {
  int r;
  int32_t cls, factors;
  std::string out;
};

// Runs read_checkpoint with its standard output captured. Both out-values start at 77, so the -1
// and 0 expected after a failed read must have been stored by the call and are not leftovers.
read_result read_ckp(uint32_t p, int32_t b1, int32_t b2)
{
  read_result r;
  r.cls = 77;
  r.factors = 77;
  testing::internal::CaptureStdout();
  r.r = read_checkpoint(p, b1, b2, &r.cls, &r.factors);
  r.out = testing::internal::GetCapturedStdout();
  return r;
}

TEST(checkpoint_crc, known_value_and_reference)
{
  // This is the check value of the CRC with zero as start value and no final inversion, which is
  // also why the empty text gives 0.
  EXPECT_EQ(checkpoint_crc("123456789", 9), 0x89A1897Fu);
  EXPECT_EQ(checkpoint_crc("", 0), 0u);
  std::mt19937 rng(99);
  // The fixed seed makes a failure repeatable, and the lengths run from 0 to 119 bytes, so the
  // empty text can occur here too.
  for (int i = 0; i < 300; ++i) {
    std::string s(rng() % 120, '\0');
    for (char &c : s) c = (char)(rng() & 0xff); // bytes above 127 must count unsigned
    ASSERT_EQ(checkpoint_crc(s.data(), s.size()), reference_crc(s)) << i;
  }
}

TEST_F(checkpoint, round_trip_and_exact_record)
{
  write_checkpoint(P, 68, 69, 1234, 0);
  EXPECT_EQ(read_file(CKP), record("66362159 68 69 4620 korvex 0.13: 1234 0"));
  EXPECT_FALSE(exists(BU));
  EXPECT_FALSE(exists(WR));
  read_result r = read_ckp(P, 68, 69);
  EXPECT_EQ(r.r, 1);
  EXPECT_EQ(r.cls, 1234);
  EXPECT_EQ(r.factors, 0);
  EXPECT_EQ(r.out, "");
  // the edges of the class range and a factor count
  write_checkpoint(P, 68, 69, 4619, 3);
  r = read_ckp(P, 68, 69);
  EXPECT_EQ(r.r, 1);
  EXPECT_EQ(r.cls, 4619);
  EXPECT_EQ(r.factors, 3);
  write_checkpoint(P, 1, 95, 0, 0);
  EXPECT_EQ(read_ckp(P, 1, 95).cls, 0);
}

TEST_F(checkpoint, rotation_keeps_the_previous_record)
{
  write_checkpoint(P, 68, 69, 10, 0);
  write_checkpoint(P, 68, 69, 20, 1);
  EXPECT_EQ(read_file(CKP), record("66362159 68 69 4620 korvex 0.13: 20 1"));
  EXPECT_EQ(read_file(BU), record("66362159 68 69 4620 korvex 0.13: 10 0"));
  write_checkpoint(P, 68, 69, 30, 1);
  EXPECT_EQ(read_file(CKP), record("66362159 68 69 4620 korvex 0.13: 30 1"));
  EXPECT_EQ(read_file(BU), record("66362159 68 69 4620 korvex 0.13: 20 1"));
  EXPECT_FALSE(exists(WR));
  // the backup is a file of its own: rewriting the current one leaves it
  write_file(CKP, "junk");
  EXPECT_EQ(read_file(BU), record("66362159 68 69 4620 korvex 0.13: 20 1"));
}

// Changes one character to a neighbouring one. Flipping the lowest bit keeps a decimal digit a
// digit: the class 1234 becomes 0234, which is still in range, so the CRC has to catch it.
std::string flip(std::string s, size_t at)
{
  s[at] = s[at] == '9' ? '8' : (s[at] == 'X' ? 'Y' : (char)(s[at] ^ 1));
  return s;
}

// The record with its CRC digits in lower case (the record's CRC has letters).
std::string lower_crc(std::string s)
{
  // The last nine characters are the eight CRC digits and the newline; tolower leaves digits and
  // the newline as they are.
  for (size_t i = s.size() - 9; i < s.size(); ++i) s[i] = (char)tolower((unsigned char)s[i]);
  return s;
}

struct damage_case {
  const char *why;
  std::string content;
  bool mismatch; // "does not match expected" rather than "Bad content"
};

TEST_F(checkpoint, damaged_record_falls_back_to_the_backup)
{
  const std::string good = record("66362159 68 69 4620 korvex 0.13: 1234 2");
  const size_t class_digit = good.find("1234");
  const size_t version_char = good.find("0.13");
  const size_t crc_char = good.size() - 3;
  ASSERT_NE(lower_crc(good), good);
  const damage_case cases[] = {
      {"a digit of the class changed", flip(good, class_digit), false},
      {"the version text changed", flip(good, version_char), false},
      {"a digit of the CRC changed", flip(good, crc_char), false},
      {"CRC in lower case", lower_crc(good), false},
      {"truncated inside the CRC", good.substr(0, good.size() - 4), false},
      {"truncated behind the version", good.substr(0, version_char + 6), false},
      {"junk", "\x01\x02garbage\xff\n", true},
      {"empty", "", true},
      {"class 4620 with a matching CRC", record("66362159 68 69 4620 korvex 0.13: 4620 0"), false},
      {"class -1 with a matching CRC", record("66362159 68 69 4620 korvex 0.13: -1 0"), false},
      {"negative factor count with a matching CRC", record("66362159 68 69 4620 korvex 0.13: 5 -1"), false},
      {"class too large for an int", record("66362159 68 69 4620 korvex 0.13: 99999999999 0"), false},
      {"other bit levels", record("66362159 68 70 4620 korvex 0.13: 5 0"), true},
      {"other exponent", record("66362161 68 69 4620 korvex 0.13: 5 0"), true},
      {"other class count", record("66362159 68 69 420 korvex 0.13: 5 0"), true},
      {"no version separator", record("66362159 68 69 4620 korvex 0.13 5 0"), false},
      {"empty version", record("66362159 68 69 4620 : 5 0"), false},
      {"junk behind the record", good + "more\n", false},
      {"a second record behind the first", good + good, false},
      {"a record longer than 99 bytes", record("66362159 68 69 4620 " + std::string(80, 'v') + ": 5 0"), false},
      {"a NUL byte inside", std::string(good).replace(class_digit, 1, 1, '\0'), false},
  };
  for (const damage_case &c : cases) {
    SCOPED_TRACE(c.why);
    // the current record is damaged, the backup good
    write_checkpoint(P, 68, 69, 900, 1);
    write_checkpoint(P, 68, 69, 901, 1);
    write_file(CKP, c.content);
    read_result r = read_ckp(P, 68, 69);
    EXPECT_EQ(r.r, 1);
    EXPECT_EQ(r.cls, 900);
    EXPECT_EQ(r.factors, 1);
    EXPECT_NE(
        r.out.find(c.mismatch ? "does not match expected \"66362159 68 69 4620 \".\n" : "\": Bad content \""),
        std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("Renamed \"M66362159.ckp.bu\" to \"M66362159.ckp\", trying to load it.\n"),
              std::string::npos);
    EXPECT_EQ(read_file(CKP), record("66362159 68 69 4620 korvex 0.13: 900 1"));
    EXPECT_FALSE(exists(BU));
    delete_checkpoint(P);
  }
}

TEST_F(checkpoint, exact_rejection_messages)
{
  const std::string other = record("66362159 68 70 4620 korvex 0.13: 5 0");
  write_file(CKP, other);
  read_result r = read_ckp(P, 68, 69);
  EXPECT_EQ(r.r, 0);
  EXPECT_EQ(r.out, "Cannot use checkpoint file \"M66362159.ckp\": Content \"" + other +
                       "\" does not match expected \"66362159 68 69 4620 \".\n");
  const std::string bad = record("66362159 68 69 4620 korvex 0.13: 4620 0");
  write_file(CKP, bad);
  r = read_ckp(P, 68, 69);
  EXPECT_EQ(r.out, "Cannot use checkpoint file \"M66362159.ckp\": Bad content \"" + bad + "\".\n");
}

// A file that is no record (binary, or far too long) is shown escaped and
// cut short, never echoed raw to the console.
TEST_F(checkpoint, unusable_content_is_shown_escaped_and_cut)
{
  write_file(CKP, std::string("\x01\x02garbage\xff\x1b[2J\\", 15) + std::string(200, 'z'));
  read_result r = read_ckp(P, 68, 69);
  EXPECT_EQ(r.r, 0);
  EXPECT_EQ(r.out, "Cannot use checkpoint file \"M66362159.ckp\": Content \"\\x01\\x02garbage\\xFF\\x1B[2J\\\\" +
                       std::string(65, 'z') + "...\" does not match expected \"66362159 68 69 4620 \".\n");
}

TEST_F(checkpoint, damaged_without_backup)
{
  write_file(CKP, "66362159 68 69 4620 korvex 0.13: 12 0 00000000\n");
  read_result r = read_ckp(P, 68, 69);
  EXPECT_EQ(r.r, 0);
  EXPECT_EQ(r.cls, -1);
  EXPECT_EQ(r.factors, 0);
  EXPECT_FALSE(exists(CKP)); // the damaged file is gone
}

TEST_F(checkpoint, both_damaged)
{
  write_file(CKP, "junk\n");
  write_file(BU, "more junk\n");
  read_result r = read_ckp(P, 68, 69);
  EXPECT_EQ(r.r, 0);
  EXPECT_EQ(r.cls, -1);
  EXPECT_EQ(r.factors, 0);
  // The backup takes the place of the rejected current file and is then rejected as well, so
  // neither name may be left.
  EXPECT_FALSE(exists(CKP));
  EXPECT_FALSE(exists(BU));
}

TEST_F(checkpoint, missing_file)
{
  read_result r = read_ckp(P, 68, 69);
  EXPECT_EQ(r.r, 0);
  EXPECT_EQ(r.cls, -1);
  EXPECT_EQ(r.factors, 0);
  EXPECT_EQ(r.out, "No checkpoint file \"M66362159.ckp\" found.\n");
}

TEST_F(checkpoint, other_version_text_with_its_crc_is_accepted)
{
  write_file(CKP, record("66362159 68 69 4620 someone else 1.0: 77 4"));
  read_result r = read_ckp(P, 68, 69);
  EXPECT_EQ(r.r, 1);
  EXPECT_EQ(r.cls, 77);
  EXPECT_EQ(r.factors, 4);
  // CR LF written by an editor is still the same record
  std::string crlf = record("66362159 68 69 4620 korvex 0.13: 78 0");
  crlf.insert(crlf.size() - 1, "\r");
  write_file(CKP, crlf);
  EXPECT_EQ(read_ckp(P, 68, 69).cls, 78);
}

TEST_F(checkpoint, failed_writes_keep_the_old_records)
{
  write_checkpoint(P, 68, 69, 10, 0);
  write_checkpoint(P, 68, 69, 20, 0);
  const std::string cur = read_file(CKP), bu = read_file(BU);

  // ".write" cannot be created
  ASSERT_EQ(mkdir(WR, 0700), 0);
  testing::internal::CaptureStdout();
  EXPECT_EQ(write_checkpoint(P, 68, 69, 30, 0), 1);
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "ERROR: could not create checkpoint file \"M66362159.ckp.write\" (Is a directory)\n");
  EXPECT_EQ(read_file(CKP), cur);
  EXPECT_EQ(read_file(BU), bu);
  rmdir(WR);

  // ".write" cannot be written (full disk): nothing rotates
  if (access("/dev/full", W_OK) != 0) GTEST_SKIP() << "no /dev/full";
  ASSERT_EQ(symlink("/dev/full", WR), 0);
  testing::internal::CaptureStdout();
  EXPECT_EQ(write_checkpoint(P, 68, 69, 30, 0), 1);
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(out, "ERROR: could not write checkpoint file \"M66362159.ckp.write\" (No space left on device)\n");
  EXPECT_EQ(read_file(CKP), cur);
  EXPECT_EQ(read_file(BU), bu);
  unlink(WR);
}

TEST_F(checkpoint, a_stop_at_any_moment_leaves_a_usable_record)
{
  // A child writes records as fast as it can and is killed at a random
  // moment; the record left behind must always load.
  std::mt19937 rng(2024);
  for (int round = 0; round < 25; ++round) {
    SCOPED_TRACE(round);
    int pipefd[2];
    ASSERT_EQ(pipe(pipefd), 0);
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      close(pipefd[0]);
      // Keeps messages of the child out of the test's own output.
      if (freopen("/dev/null", "w", stdout) == nullptr) _exit(3);
      write_checkpoint(P, 68, 69, 0, 0);
      char c = 'y';
      // The byte is sent only after the first record is complete. Without it the parent could kill
      // the child before any record exists, and the read below would rightly find nothing.
      if (write(pipefd[1], &c, 1) != 1) _exit(2);
      for (int32_t cls = 1;; cls = (cls + 1) % 4620) write_checkpoint(P, 68, 69, cls, 0);
    }
    // The parent must give up its write end, or the read would wait forever if the child ended
    // without sending the byte.
    close(pipefd[1]);
    char c;
    ASSERT_EQ(read(pipefd[0], &c, 1), 1);
    close(pipefd[0]);
    usleep(rng() % 20000);
    kill(pid, SIGKILL);
    // Besides reaping the child, this makes sure it has stopped touching the files before they are
    // read.
    waitpid(pid, nullptr, 0);
    read_result r = read_ckp(P, 68, 69);
    // The kill may fall between two steps of a rotation, so either the current record or the
    // backup may supply the class; which one does not matter.
    EXPECT_EQ(r.r, 1) << r.out;
    EXPECT_GE(r.cls, 0);
    delete_checkpoint(P);
  }
}

TEST_F(checkpoint, delete_removes_every_file)
{
  write_checkpoint(P, 68, 69, 1, 0);
  write_checkpoint(P, 68, 69, 2, 0);
  write_file(WR, "left over");
  // The factor list is a separate file that write_checkpoint does not create in these tests, so it
  // is made here to show that deleting covers it.
  ASSERT_EQ(checkpoint_factors_write(P, 68, 69, "123"), 0);
  delete_checkpoint(P);
  EXPECT_FALSE(exists(CKP));
  EXPECT_FALSE(exists(BU));
  EXPECT_FALSE(exists(WR));
  EXPECT_FALSE(exists(FAC));
  delete_checkpoint(P); // missing files are no error
  // other exponents are not touched
  write_checkpoint(P + 2, 68, 69, 1, 0);
  delete_checkpoint(P);
  EXPECT_TRUE(exists("M66362161.ckp"));
}

TEST_F(checkpoint, factor_list_round_trip_and_damage)
{
  char out[256];
  const char *texts = "1234567890123456789012345,98765432109876543211";
  ASSERT_EQ(checkpoint_factors_write(P, 68, 69, texts), 0);
  EXPECT_FALSE(exists("M66362159.ckp.factors.write"));
  ASSERT_EQ(checkpoint_factors_read(P, 68, 69, out, sizeof out), 0);
  EXPECT_STREQ(out, texts);

  // an empty list is a list
  ASSERT_EQ(checkpoint_factors_write(P, 68, 69, ""), 0);
  // The old text shows that a successful read of an empty list really stores an empty string.
  strcpy(out, "stale");
  EXPECT_EQ(checkpoint_factors_read(P, 68, 69, out, sizeof out), 0);
  EXPECT_STREQ(out, "");

  ASSERT_EQ(checkpoint_factors_write(P, 68, 69, texts), 0);
  const std::string good = read_file(FAC);
  struct row {
    const char *why;
    std::string content;
  } rows[] = {
      {"a digit changed", flip(good, good.find("98765"))},
      {"the CRC changed", flip(good, good.size() - 2)},
      {"truncated", good.substr(0, good.size() - 5)},
      {"no line break", good.substr(0, good.size() - 1)},
      {"junk", "\xff\xfe junk"},
      {"empty", ""},
      {"junk behind", good + "x\n"},
  };
  // A damaged list is refused as a whole: the read returns 1 and empties the buffer, so the caller
  // never sees a partly valid list or its own old text.
  for (const row &r : rows) {
    SCOPED_TRACE(r.why);
    write_file(FAC, r.content);
    strcpy(out, "stale");
    EXPECT_EQ(checkpoint_factors_read(P, 68, 69, out, sizeof out), 1);
    EXPECT_STREQ(out, "");
  }

  // another stage's list is not this stage's
  ASSERT_EQ(checkpoint_factors_write(P, 68, 70, texts), 0);
  EXPECT_EQ(checkpoint_factors_read(P, 68, 69, out, sizeof out), 1);
  EXPECT_STREQ(out, "");
  // a list that does not fit the caller's room is not cut
  EXPECT_EQ(checkpoint_factors_read(P, 68, 70, out, 10), 1);
  EXPECT_STREQ(out, "");
  // The exact limit: 25 digits, a comma and 20 digits make 46 characters, so 47 bytes with the NUL
  // are enough.
  EXPECT_EQ(checkpoint_factors_read(P, 68, 70, out, strlen(texts) + 1), 0);
  EXPECT_STREQ(out, texts);
  // missing file
  unlink(FAC);
  EXPECT_EQ(checkpoint_factors_read(P, 68, 69, out, sizeof out), 1);
  EXPECT_STREQ(out, "");
  // a text that would break the line format is refused
  testing::internal::CaptureStdout();
  EXPECT_EQ(checkpoint_factors_write(P, 68, 69, "12\n34"), 1);
  testing::internal::GetCapturedStdout();
  // The file was unlinked above, so this shows that a refused text does not even create one.
  EXPECT_FALSE(exists(FAC));
}

} // namespace

// The check of a factor list's entries against GMP: 2^p mod q == 1 for the
// verified factors of the known-factor table (up to 2^96) and their
// neighbours, and for random odd q; texts that are no decimal number below
// 2^96 are never factors.
TEST(checkpoint_factor_check, agrees_with_gmp)
{
  struct known {
    uint32_t p;
    const char *q;
  } rows[] = {
      {18235501, "392569969513211351"}, {60008017, "441283192671902033"}, {60009827, "489796641589981391"}};
  std::mt19937_64 rng(7);
  mpz_t q, r, two;
  mpz_inits(q, r, two, nullptr);
  mpz_set_ui(two, 2);
  // Compares checkpoint_factor_divides with GMP for one number and returns GMP's answer. It
  // overwrites q, and text must be a nonzero decimal number because GMP divides by it.
  auto agrees = [&](uint32_t p, const std::string &text) {
    mpz_set_str(q, text.c_str(), 10);
    mpz_powm_ui(r, two, p, q);
    int want = mpz_cmp_ui(r, 1) == 0 && mpz_cmp_ui(q, 1) > 0;
    EXPECT_EQ(checkpoint_factor_divides(p, text.data(), text.size()), want) << p << " " << text;
    return want;
  };
  for (const known &k : rows) {
    mpz_set_str(q, k.q, 10);
    EXPECT_TRUE(agrees(k.p, k.q));
    for (long d : {-2L, 2L, 2L * k.p}) {
      mpz_t n;
      mpz_init_set(n, q);
      if (d < 0)
        mpz_sub_ui(n, n, (unsigned long)-d);
      else
        mpz_add_ui(n, n, (unsigned long)d);
      // Given no buffer, GMP allocates the string itself, by default with malloc, so it has to be
      // freed here.
      char *s = mpz_get_str(nullptr, 10, n);
      agrees(k.p, s);
      free(s);
      mpz_clear(n);
    }
  }
  // random odd values of every size below 2^96
  for (int i = 0; i < 200; ++i) {
    // The shift is 32 to 125, which leaves at most 96 down to 3 bits, so small and large values
    // both occur and none reaches 2^96.
    unsigned __int128 v = ((unsigned __int128)rng() << 64 | rng()) >> (32 + rng() % 94);
    v |= 1;
    std::string text;
    // The standard library cannot print 128-bit integers, so the digits are split off from the
    // lowest up and each is put in front.
    for (unsigned __int128 t = v; t > 0; t /= 10) text.insert(text.begin(), (char)('0' + (int)(t % 10)));
    if (text.empty()) text = "1";
    agrees(1000003 + 2 * (uint32_t)(rng() % 1000), text);
  }
  // 2^3 - 1 is 7, the smallest case that can be checked by hand.
  EXPECT_TRUE(agrees(3, "7"));
  EXPECT_EQ(checkpoint_factor_divides(3, "07", 2), 0) << "leading zero";
  EXPECT_EQ(checkpoint_factor_divides(3, "7a", 2), 0);
  EXPECT_EQ(checkpoint_factor_divides(3, "", 0), 0);
  // 1 divides every number but does not count as a factor.
  EXPECT_EQ(checkpoint_factor_divides(3, "1", 1), 0);
  // 2^96 + 1 is beyond the room of a factor
  EXPECT_EQ(checkpoint_factor_divides(3, "79228162514264337593543950337", 29), 0);
  mpz_clears(q, r, two, nullptr);
}

// The stage form of the list file round-trips class, count and state; the
// old form (no class, count or state) still loads as a running stage.
TEST(checkpoint_stage_list, both_forms_load)
{
  scratch_dir dir;
  ASSERT_EQ(checkpoint_stage_write(P, 68, 69, 1234, 2, CHECKPOINT_STAGE_TEXT_WRITTEN, "11,13"), 0);
  char out[64];
  int32_t c = 0, f = 0;
  char st = 0;
  ASSERT_EQ(checkpoint_stage_read(P, 68, 69, out, sizeof out, &c, &f, &st), 0);
  EXPECT_STREQ(out, "11,13");
  EXPECT_EQ(c, 1234);
  EXPECT_EQ(f, 2);
  EXPECT_EQ(st, CHECKPOINT_STAGE_TEXT_WRITTEN);
  EXPECT_EQ(checkpoint_stage_read(P, 68, 70, out, sizeof out, &c, &f, &st), 1) << "another stage";
  // Writes the old form over the same stage's file, so the next read has to recognise the form
  // from the content.
  ASSERT_EQ(checkpoint_factors_write(P, 68, 69, "17"), 0);
  ASSERT_EQ(checkpoint_stage_read(P, 68, 69, out, sizeof out, &c, &f, &st), 0);
  EXPECT_STREQ(out, "17");
  // -2 is no class number and also differs from the -1 of a failed read_checkpoint, so a list
  // without a class can be told apart.
  EXPECT_EQ(c, -2);
  EXPECT_EQ(st, CHECKPOINT_STAGE_RUNNING);
}

// A pending state carries where its append goes; the reader takes the
// exact form only (a changed digit is caught by the CRC, an added field by
// the rebuilt text).
TEST(checkpoint_stage_list, pending_append_round_trips)
{
  scratch_dir dir;
  const checkpoint_pending where = {4096, 97, 0x0C1D2E3Fu};
  ASSERT_EQ(checkpoint_stage_write(P, 68, 69, 35, 1, CHECKPOINT_STAGE_FACTORS_PENDING, "11", &where), 0);
  const std::string written = scratch_read("M66362159.ckp.factors");
  EXPECT_EQ(written.rfind("66362159 68 69 35 1 F 4096 97 0C1D2E3F [11] ", 0), 0u) << written;
  char out[64];
  int32_t c = 0, f = 0;
  char st = 0;
  checkpoint_pending got = {0, 0, 0};
  ASSERT_EQ(checkpoint_stage_read(P, 68, 69, out, sizeof out, &c, &f, &st, &got), 0);
  EXPECT_EQ(st, CHECKPOINT_STAGE_FACTORS_PENDING);
  EXPECT_EQ(c, 35);
  EXPECT_EQ(f, 1);
  EXPECT_STREQ(out, "11");
  EXPECT_EQ(got.offset, 4096);
  EXPECT_EQ(got.length, 97);
  EXPECT_EQ(got.crc, 0x0C1D2E3Fu);

  // the same body with another field count, its CRC made to fit
  for (const char *body : {"66362159 68 69 35 1 F 4096 97 [11]", "66362159 68 69 35 1 F 4096 97 0C1D2E3F 5 [11]",
                           "66362159 68 69 35 1 P [11]", "66362159 68 69 35 1 Q 4096 0 0C1D2E3F [11]"}) {
    char crc[16];
    snprintf(crc, sizeof crc, " %08X\n", checkpoint_crc(body, strlen(body)));
    scratch_write("M66362159.ckp.factors", std::string(body) + crc);
    EXPECT_EQ(checkpoint_stage_read(P, 68, 69, out, sizeof out, &c, &f, &st, &got), 1) << body;
  }
}

// An append counts as made when its bytes are where the list file says,
// whole and unchanged.
TEST(checkpoint_stage_list, append_present_looks_at_the_bytes)
{
  scratch_dir dir;
  const std::string before = "earlier line\n", line = "M66362159 has a factor: 11\n";
  scratch_write("results.txt", before + line + "a later line of another korvex\n");
  const checkpoint_pending at = {(long long)before.size(), (long long)line.size(),
                                 checkpoint_crc(line.data(), line.size())};
  EXPECT_EQ(checkpoint_append_present("results.txt", at), 1);
  const struct {
    checkpoint_pending p;
    const char *why;
  } absent[] = {
      {{at.offset + 1, at.length, at.crc}, "other bytes"},
      {{at.offset, at.length, at.crc ^ 1}, "another CRC"},
      {{at.offset, 4096, at.crc}, "beyond the end"},
      {{0, 0, at.crc}, "no length"},
  };
  for (const auto &a : absent) EXPECT_EQ(checkpoint_append_present("results.txt", a.p), 0) << a.why;
  scratch_write("results.txt", before);
  EXPECT_EQ(checkpoint_append_present("results.txt", at), 0) << "append not made";
  EXPECT_EQ(checkpoint_append_present("missing.txt", at), 0);
}
