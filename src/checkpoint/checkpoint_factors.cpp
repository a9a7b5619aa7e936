// The factor list beside a checkpoint: the decimal texts of the factors
// found so far in a stage, so that a resumed stage can still name them all.
//
// File "M%u.ckp.factors", one line:
//   66362159 68 69 [123456789012345678901,98765432109876543211] 1A2B3C4D
// exponent, bit_min, bit_max, the comma-separated texts in brackets and the
// CRC (checkpoint_crc) of everything before the blank in front of it.
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>

#include "checkpoint/checkpoint.h"
#include "checkpoint/checkpoint_io.h"

namespace {

struct factors_names {
  char current[40];  // "M%u.ckp.factors"
  char write[48];    // "M%u.ckp.factors.write"
};

void checkpoint_factors_names(uint32_t exponent, factors_names *n) {
  snprintf(n->current, sizeof n->current, "M%u.ckp.factors", exponent);
  snprintf(n->write, sizeof n->write, "M%u.ckp.factors.write", exponent);
}

std::string checkpoint_factors_body(uint32_t exponent, int32_t bit_min, int32_t bit_max, const char *texts,
                                    size_t len) {
  char head[48];
  snprintf(head, sizeof head, "%u %d %d [", exponent, bit_min, bit_max);
  std::string body(head);
  body.append(texts, len);
  body += ']';
  return body;
}

}  // namespace

// Protocol: write "M%u.ckp.factors.write", flush it to the disk, rename it
// over "M%u.ckp.factors"; the old list stays whole until the rename.
int checkpoint_factors_write(uint32_t exponent, int32_t bit_min, int32_t bit_max, const char *texts) {
  factors_names names;
  checkpoint_factors_names(exponent, &names);
  if (strpbrk(texts, "]\r\n") != nullptr) {
    printf("WARNING, factor list \"%s\" not written: it holds a line break or \"]\".\n", texts);
    return 1;
  }
  std::string body = checkpoint_factors_body(exponent, bit_min, bit_max, texts, strlen(texts));

  FILE *f = fopen(names.write, "w");
  if (f == nullptr) {
    printf("WARNING, could not create checkpoint file \"%s\"\n", names.write);
    return 1;
  }
  bool ok = fprintf(f, "%s %08X\n", body.c_str(), checkpoint_crc(body.data(), body.size())) > 0;
  if (!checkpoint_sync_close(f) || !ok) {
    printf("WARNING, could not write checkpoint file \"%s\"\n", names.write);
    unlink(names.write);
    return 1;
  }
  if (rename(names.write, names.current) != 0) {
    printf("WARNING, could not rename \"%s\" to \"%s\"\n", names.write, names.current);
    unlink(names.write);
    return 1;
  }
  checkpoint_sync_dir();
  return 0;
}

int checkpoint_factors_read(uint32_t exponent, int32_t bit_min, int32_t bit_max, char *out, size_t room) {
  if (room == 0) return 1;
  out[0] = '\0';
  factors_names names;
  checkpoint_factors_names(exponent, &names);
  FILE *f = fopen(names.current, "r");
  if (f == nullptr) return 1;

  // The file is the head, the list (less than room bytes), "] ", 8 digits
  // and the line break; anything longer cannot be a list that fits.
  const size_t limit = room + 64;
  std::string text;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, f)) > 0 && text.size() <= limit) text.append(buf, n);
  fclose(f);
  if (text.size() > limit || text.size() < 11 || text.back() != '\n') return 1;

  char head[48];
  int head_len = snprintf(head, sizeof head, "%u %d %d [", exponent, bit_min, bit_max);
  size_t crc_at = text.size() - 9;  // the 8 digits in front of the line break
  if (text.compare(0, (size_t)head_len, head) != 0 || crc_at < (size_t)head_len + 2 ||
      text.compare(crc_at - 2, 2, "] ") != 0)
    return 1;
  size_t list_len = crc_at - 2 - (size_t)head_len;
  const char *list = text.data() + head_len;
  if (list_len >= room || memchr(list, ']', list_len) != nullptr || memchr(list, '\0', list_len) != nullptr)
    return 1;

  char crc_text[9];
  snprintf(crc_text, sizeof crc_text, "%08X", checkpoint_crc(text.data(), crc_at - 1));
  if (text.compare(crc_at, 8, crc_text) != 0) return 1;

  memcpy(out, list, list_len);
  out[list_len] = '\0';
  return 0;
}

void checkpoint_factors_delete(uint32_t exponent) {
  factors_names names;
  checkpoint_factors_names(exponent, &names);
  unlink(names.current);
  unlink(names.write);
}
