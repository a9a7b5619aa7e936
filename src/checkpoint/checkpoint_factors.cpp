// The factor list beside a checkpoint: the decimal texts of the factors
// found so far in a stage, so that a resumed stage can still name them all.
//
// File "M%u.ckp.factors", one line:
//   66362159 68 69 [123456789012345678901,98765432109876543211] 1A2B3C4D
// exponent, bit_min, bit_max, the comma-separated texts in brackets and the
// CRC (checkpoint_crc) of everything before the blank in front of it.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>

#include "checkpoint/checkpoint.h"
#include "checkpoint/checkpoint_io.h"
#include "common/factor_check.h"
#include "fault/fault_point.h"

namespace {

std::string checkpoint_factors_body(uint32_t exponent, int32_t bit_min, int32_t bit_max, const char *texts,
                                    size_t len)
{
  char head[48];
  snprintf(head, sizeof head, "%u %d %d [", exponent, bit_min, bit_max);
  std::string body(head);
  body.append(texts, len);
  body += ']';
  return body;
}

// Writes body and its CRC to the list's ".write" file, flushes it to the
// disk and renames it over the list; the old list stays whole until the
// rename.
int checkpoint_factors_put(const factors_names &names, const std::string &body)
{
  FILE *f = checkpoint_create(names.write);
  if (f == nullptr) {
    printf("ERROR: could not create checkpoint file \"%s\" (%s)\n", names.write, checkpoint_error_text(errno));
    return 1;
  }
  bool ok = !fault_io_fails("write") &&
            fprintf(f, "%s %08X\n", body.c_str(), checkpoint_crc(body.data(), body.size())) > 0;
  int error = ok ? 0 : errno;
  if (!checkpoint_sync_close(f) && error == 0) error = errno;
  if (!ok || error != 0) {
    printf("ERROR: could not write checkpoint file \"%s\" (%s)\n", names.write, checkpoint_error_text(error));
    unlink(names.write);
    return 1;
  }
  return checkpoint_put_in_place(names.write, names.current);
}

} // namespace

void checkpoint_factors_names(uint32_t exponent, factors_names *n)
{
  snprintf(n->current, sizeof n->current, "M%u.ckp.factors", exponent);
  snprintf(n->write, sizeof n->write, "M%u.ckp.factors.write", exponent);
}

// Protocol: write "M%u.ckp.factors.write", flush it to the disk, rename it
// over "M%u.ckp.factors"; the old list stays whole until the rename.
int checkpoint_factors_write(uint32_t exponent, int32_t bit_min, int32_t bit_max, const char *texts)
{
  factors_names names;
  checkpoint_factors_names(exponent, &names);
  if (strpbrk(texts, "]\r\n") != nullptr) {
    printf("WARNING, factor list \"%s\" not written: it holds a line break or \"]\".\n", texts);
    return 1;
  }
  std::string body = checkpoint_factors_body(exponent, bit_min, bit_max, texts, strlen(texts));

  return checkpoint_factors_put(names, body);
}

namespace {

// Reads the list file of a stage: the old form "p b1 b2 [list] CRC" (then
// *cur_class = -2, *factors = -1, *state = 'R') or the stage form
// "p b1 b2 class factors state [list] CRC".  0 with out set, 1 otherwise.
int checkpoint_factors_load(uint32_t exponent, int32_t bit_min, int32_t bit_max, char *out, size_t room,
                            int32_t *cur_class, int32_t *factors, char *state, checkpoint_pending *pending)
{
  if (room == 0) return 1;
  out[0] = '\0';
  *cur_class = -2;
  *factors = -1;
  *state = CHECKPOINT_STAGE_RUNNING;
  factors_names names;
  checkpoint_factors_names(exponent, &names);
  FILE *f = fopen(names.current, "r");
  if (f == nullptr) return 1;

  // The file is the head, the list (less than room bytes), "] ", 8 digits
  // and the line break; anything longer cannot be a list that fits.
  const size_t limit = room + 96;
  std::string text;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, f)) > 0 && text.size() <= limit) text.append(buf, n);
  fclose(f);
  if (text.size() > limit || text.size() < 11 || text.back() != '\n') return 1;
  if (memchr(text.data(), '\0', text.size()) != nullptr) return 1;

  char head[48];
  int head_len = snprintf(head, sizeof head, "%u %d %d ", exponent, bit_min, bit_max);
  if (text.compare(0, (size_t)head_len, head) != 0) return 1;
  size_t list_at = (size_t)head_len;
  int32_t c = -2, cnt = -1;
  char st = CHECKPOINT_STAGE_RUNNING;
  if (text[list_at] != '[') {
    long long lc = 0, lf = 0;
    int used = 0;
    char sc = 0;
    if (sscanf(text.c_str() + list_at, "%lld %lld %c%n", &lc, &lf, &sc, &used) != 3 || used == 0) return 1;
    if (lc < -1 || lc >= NUM_CLASSES || lf < 0 || lf > CHECKPOINT_MAX_FACTORS) return 1;
    if (sc != CHECKPOINT_STAGE_RUNNING && sc != CHECKPOINT_STAGE_ENDED && sc != CHECKPOINT_STAGE_TEXT_WRITTEN &&
        sc != CHECKPOINT_STAGE_ALL_WRITTEN && !checkpoint_state_is_pending(sc))
      return 1;
    // The same numbers as written, nothing else: "%d %d %c [" (with the
    // append's "offset length crc" in front of "[" in a pending state).
    char again[128];
    int again_len = snprintf(again, sizeof again, "%d %d %c ", (int)lc, (int)lf, sc);
    checkpoint_pending p = {0, 0, 0};
    if (checkpoint_state_is_pending(sc)) {
      long long off = -1, len = -1;
      unsigned crc = 0;
      if (sscanf(text.c_str() + list_at + (size_t)again_len, "%lld %lld %8X", &off, &len, &crc) != 3 ||
          off < 0 || len <= 0)
        return 1;
      p = {off, len, (uint32_t)crc};
      again_len += snprintf(again + again_len, sizeof again - (size_t)again_len, "%lld %lld %08X ", off, len,
                            crc);
    }
    again_len += snprintf(again + again_len, sizeof again - (size_t)again_len, "[");
    if (text.compare(list_at, (size_t)again_len, again) != 0) return 1;
    c = (int32_t)lc;
    cnt = (int32_t)lf;
    st = sc;
    if (pending != nullptr) *pending = p;
    list_at += (size_t)again_len - 1;
  }
  ++list_at;                       // behind "["
  size_t crc_at = text.size() - 9; // the 8 digits in front of the line break
  if (crc_at < list_at + 2 || text.compare(crc_at - 2, 2, "] ") != 0) return 1;
  size_t list_len = crc_at - 2 - list_at;
  const char *list = text.data() + list_at;
  if (list_len >= room || memchr(list, ']', list_len) != nullptr) return 1;

  char crc_text[9];
  snprintf(crc_text, sizeof crc_text, "%08X", checkpoint_crc(text.data(), crc_at - 1));
  if (text.compare(crc_at, 8, crc_text) != 0) return 1;

  memcpy(out, list, list_len);
  out[list_len] = '\0';
  *cur_class = c;
  *factors = cnt;
  *state = st;
  return 0;
}

} // namespace

int checkpoint_factors_read(uint32_t exponent, int32_t bit_min, int32_t bit_max, char *out, size_t room)
{
  int32_t c, f;
  char st;
  return checkpoint_factors_load(exponent, bit_min, bit_max, out, room, &c, &f, &st, nullptr);
}

int checkpoint_stage_write(uint32_t exponent, int32_t bit_min, int32_t bit_max, int32_t cur_class,
                           int32_t factors, char state, const char *texts, const checkpoint_pending *pending)
{
  factors_names names;
  checkpoint_factors_names(exponent, &names);
  if (strpbrk(texts, "]\r\n") != nullptr) {
    printf("ERROR: factor list \"%s\" not written: it holds a line break or \"]\".\n", texts);
    return 1;
  }
  char head[160];
  int n = snprintf(head, sizeof head, "%u %d %d %d %d %c ", exponent, bit_min, bit_max, cur_class, factors,
                   state);
  if (checkpoint_state_is_pending(state) && pending != nullptr)
    snprintf(head + n, sizeof head - (size_t)n, "%lld %lld %08X ", pending->offset, pending->length,
             pending->crc);
  std::string body(head);
  body += '[';
  body += texts;
  body += ']';

  return checkpoint_factors_put(names, body);
}

int checkpoint_stage_read(uint32_t exponent, int32_t bit_min, int32_t bit_max, char *out, size_t room,
                          int32_t *cur_class, int32_t *factors, char *state, checkpoint_pending *pending)
{
  return checkpoint_factors_load(exponent, bit_min, bit_max, out, room, cur_class, factors, state, pending);
}

bool checkpoint_state_is_pending(char state)
{
  return state == CHECKPOINT_STAGE_FACTORS_PENDING || state == CHECKPOINT_STAGE_TEXT_PENDING ||
         state == CHECKPOINT_STAGE_JSON_PENDING;
}

int checkpoint_append_present(const char *file, const checkpoint_pending &pending)
{
  if (pending.length <= 0 || pending.length > (1 << 20)) return 0;
  FILE *f = fopen(file, "rb");
  if (f == nullptr) return 0;
  std::string bytes((size_t)pending.length, '\0');
  bool read = fseeko(f, (off_t)pending.offset, SEEK_SET) == 0 &&
              fread(&bytes[0], 1, bytes.size(), f) == bytes.size();
  fclose(f);
  return read && checkpoint_crc(bytes.data(), bytes.size()) == pending.crc;
}

int checkpoint_factor_divides(uint32_t exponent, const char *text, size_t len)
{
  if (len == 0 || len > 29 || text[0] == '0') return 0;
  factor_t q = 0;
  for (size_t i = 0; i < len; ++i) {
    if (text[i] < '0' || text[i] > '9') return 0;
    q = q * 10 + (unsigned)(text[i] - '0');
  }
  if (q < 3 || (q >> 96) != 0) return 0;
  return pow2_mod(exponent, q) == 1;
}

void checkpoint_factors_delete(uint32_t exponent)
{
  factors_names names;
  checkpoint_factors_names(exponent, &names);
  unlink(names.current);
  unlink(names.write);
}
