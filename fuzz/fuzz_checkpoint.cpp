// Fuzz target: read_checkpoint and the factor side file reader on hostile
// checkpoint files.
//
// Input: one flag byte, then up to three file contents separated by the
// line "@@@@": "M%u.ckp", "M%u.ckp.bu" (written only when the section is
// there) and "M%u.ckp.factors".  Flag bit 0 takes the stage (exponent,
// bit levels) from the 12 bytes behind the flag instead of 66362159 68 69.
// Checked:
//  - read_checkpoint returns 0 with -1 and 0, or 1 with a class 0..4619 and
//    a count >= 0, and then "M%u.ckp" holds that very record (up to a
//    NUL byte) with a CRC computed here, independently;
//  - an unusable current file makes way for the backup, once;
//  - write_checkpoint followed by read_checkpoint gives the values back;
//  - checkpoint_factors_read gives a list that fits its room, and a list
//    written with checkpoint_factors_write reads back unchanged.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "checkpoint/checkpoint.h"
#include "fuzz_files.h"

namespace {

const char SEPARATOR[] = "\n@@@@\n";

// CRC-32, polynomial 0x04C11DB7, MSB first, start 0, no final XOR: the
// record's checksum, computed here without the code under test.
uint32_t fuzz_crc(const std::string &text)
{
  uint32_t c = 0;
  for (unsigned char byte : text) {
    c ^= (uint32_t)byte << 24;
    for (int i = 0; i < 8; ++i) c = (c & 0x80000000u) ? (c << 1) ^ 0x04C11DB7u : c << 1;
  }
  return c;
}

struct fuzz_stage {
  uint32_t exponent;
  int32_t bit_min, bit_max;
};

// true when file holds a record for the stage with class c, count f and a
// correct CRC, followed by nothing but a line end.
bool fuzz_is_record(const std::string &file, const fuzz_stage &s, int32_t c, int32_t f)
{
  char start[80];
  snprintf(start, sizeof start, "%u %d %d 4620 ", s.exponent, s.bit_min, s.bit_max);
  if (file.compare(0, strlen(start), start) != 0) return false;
  size_t colon = file.find(": ", strlen(start));
  if (colon == std::string::npos) return false;
  char tail[40];
  snprintf(tail, sizeof tail, ": %d %d", c, f);
  std::string body = file.substr(0, colon) + tail;
  char crc[16];
  snprintf(crc, sizeof crc, " %08X", fuzz_crc(body));
  std::string line = body + crc;
  return file == line || file == line + "\n" || file == line + "\r\n";
}

void fuzz_check_read(const fuzz_stage &s, const std::string &current, bool had_current,
                     const std::string &backup, bool had_backup)
{
  int32_t c = 12345, f = 12345;
  int r = read_checkpoint(s.exponent, s.bit_min, s.bit_max, &c, &f);
  char name[32], bu[32];
  snprintf(name, sizeof name, "M%u.ckp", s.exponent);
  snprintf(bu, sizeof bu, "M%u.ckp.bu", s.exponent);
  bool exists;
  std::string now = fuzz_read_file(name, &exists);
  // The record is the file's text: bytes behind a NUL (a crash may leave
  // zero-filled blocks) are not part of it.
  auto text_of = [](const std::string &file) { return file.substr(0, strnlen(file.c_str(), file.size())); };
  if (r == 0) {
    if (c != -1 || f != 0) fuzz_fail("unusable checkpoint without -1 and 0");
    if (had_current && exists && fuzz_file_exists(bu)) fuzz_fail("bad checkpoint kept beside its backup");
    return;
  }
  if (r != 1) fuzz_fail("read_checkpoint returned neither 0 nor 1");
  if (c < 0 || c >= 4620 || f < 0) fuzz_fail("loaded class or count out of range");
  if (!exists) fuzz_fail("loaded a record whose file is gone");
  if (!fuzz_is_record(text_of(now), s, c, f)) fuzz_fail("loaded a record that is not a valid record");
  if (now == current) {
    if (!had_current) fuzz_fail("loaded a record that was never there");
    if (had_backup && !fuzz_file_exists(bu)) fuzz_fail("good checkpoint lost its backup");
  } else if (!(had_backup && now == backup)) {
    fuzz_fail("loaded a record that is neither the current nor the backup");
  }
}

void fuzz_check_round_trip(const fuzz_stage &s, int32_t c, int32_t f)
{
  write_checkpoint(s.exponent, s.bit_min, s.bit_max, c, f);
  int32_t rc = -5, rf = -5;
  int r = read_checkpoint(s.exponent, s.bit_min, s.bit_max, &rc, &rf);
  if (r != 1 || rc != c || rf != f) fuzz_fail("written checkpoint does not read back");
}

void fuzz_check_factors(const fuzz_stage &s, const std::string &list_file, size_t room)
{
  char *out = static_cast<char *>(malloc(room > 0 ? room : 1));
  memset(out, 'Q', room > 0 ? room : 1);
  int r = checkpoint_factors_read(s.exponent, s.bit_min, s.bit_max, out, room);
  if (room == 0) {
    if (r != 1) fuzz_fail("factor list read into no room succeeded");
  } else {
    size_t n = strnlen(out, room);
    if (n == room) fuzz_fail("factor list not terminated within its room");
    if (r == 1 && n != 0) fuzz_fail("failed factor list read left text");
    if (r == 0) {
      std::string list(out, n);
      if (list.find_first_of("]\r\n") != std::string::npos) fuzz_fail("factor list holds ] or a line end");
      if (list_file.find(list) == std::string::npos) fuzz_fail("factor list not taken from the file");
    }
  }
  free(out);

  // round trip of the section itself as a list
  std::string text = list_file.substr(0, strnlen(list_file.c_str(), list_file.size()));
  if (checkpoint_factors_write(s.exponent, s.bit_min, s.bit_max, text.c_str()) == 0) {
    std::string back(text.size() + 1, 'Q');
    if (checkpoint_factors_read(s.exponent, s.bit_min, s.bit_max, &back[0], back.size()) != 0 ||
        strcmp(back.c_str(), text.c_str()) != 0)
      fuzz_fail("written factor list does not read back");
  } else if (text.find_first_of("]\r\n") == std::string::npos) {
    fuzz_fail("a clean factor list was refused");
  }
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
  fuzz_enter_private_dir("checkpoint");
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
  if (size < 1) return 0;
  fuzz_clear_dir();
  fuzz_stage s = {66362159u, 68, 69};
  uint8_t flags = data[0];
  size_t pos = 1;
  if ((flags & 1) && size >= 13) {
    memcpy(&s.exponent, data + 1, 4);
    memcpy(&s.bit_min, data + 5, 4);
    memcpy(&s.bit_max, data + 9, 4);
    pos = 13;
  }
  std::string rest(reinterpret_cast<const char *>(data) + pos, size - pos);
  std::string sections[3];
  bool present[3] = {false, false, false};
  for (int i = 0; i < 3; ++i) {
    size_t cut = i < 2 ? rest.find(SEPARATOR) : std::string::npos;
    present[i] = true;
    sections[i] = rest.substr(0, cut);
    if (cut == std::string::npos) break;
    rest.erase(0, cut + sizeof SEPARATOR - 1);
  }
  char name[48];
  snprintf(name, sizeof name, "M%u.ckp", s.exponent);
  bool had_current = !(flags & 2);
  if (had_current) fuzz_write_file(name, (const uint8_t *)sections[0].data(), sections[0].size());
  snprintf(name, sizeof name, "M%u.ckp.bu", s.exponent);
  if (present[1]) fuzz_write_file(name, (const uint8_t *)sections[1].data(), sections[1].size());
  snprintf(name, sizeof name, "M%u.ckp.factors", s.exponent);
  if (present[2]) fuzz_write_file(name, (const uint8_t *)sections[2].data(), sections[2].size());

  fuzz_check_read(s, sections[0], had_current, sections[1], present[1]);

  int32_t c = (int32_t)((flags >> 2) * 73 % 4620);
  fuzz_check_round_trip(s, c, flags >> 4);
  fuzz_check_factors(s, present[2] ? sections[2] : std::string(), (size_t)(flags >> 3) * 9);
  delete_checkpoint(s.exponent);
  return 0;
}
