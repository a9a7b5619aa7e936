// Checkpoint files: CRC-protected record of the last finished class.
#include "checkpoint/checkpoint.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <unistd.h>

#include "checkpoint/checkpoint_io.h"
#include "common/version.h"
#include "fault/fault_point.h"

namespace {

// Bytes of a checkpoint file looked at; a longer file is not a record.
constexpr size_t CHECKPOINT_READ_BYTES = 99;
// A record line is at least this long ("1000003 1 2 4620 x: 0 0 " + 8 digits
// is 35 characters with its line break); a shorter write failed.
constexpr int CHECKPOINT_MIN_CHARS = 35;

struct checkpoint_names {
  char current[32]; // "M%u.ckp"
  char backup[32];  // "M%u.ckp.bu"
  char write[32];   // "M%u.ckp.write"
};

void checkpoint_make_names(uint32_t exponent, checkpoint_names *n)
{
  snprintf(n->current, sizeof n->current, "M%u.ckp", exponent);
  snprintf(n->backup, sizeof n->backup, "M%u.ckp.bu", exponent);
  snprintf(n->write, sizeof n->write, "M%u.ckp.write", exponent);
}

// Reads a decimal int (optional '-') at *p; false when there is none or it
// does not fit.
bool checkpoint_parse_int(const char **p, int32_t *value)
{
  const char *s = *p;
  bool negative = *s == '-';
  if (negative) ++s;
  if (*s < '0' || *s > '9') return false;
  long long v = 0;
  while (*s >= '0' && *s <= '9') {
    v = v * 10 + (*s - '0');
    if (v > (long long)INT_MAX + 1) return false;
    ++s;
  }
  if (negative) v = -v;
  if (v < INT_MIN || v > INT_MAX) return false;
  *value = (int32_t)v;
  *p = s;
  return true;
}

// Checks text (len bytes, the whole file) against the record it claims to
// be.  1 with *cur_class and *factors set when it is a usable record.
int checkpoint_parse(const char *text, size_t len, const char *expected_start, uint32_t exponent,
                     int32_t bit_min, int32_t bit_max, int32_t *cur_class, int32_t *factors)
{
  size_t start_len = strlen(expected_start);
  const char *version = text + start_len;
  const char *colon = strstr(version, ": ");
  if (colon == nullptr || colon == version) return 0;
  const char *p = colon + 2;
  int32_t c, f;
  if (!checkpoint_parse_int(&p, &c) || *p != ' ') return 0;
  ++p;
  if (!checkpoint_parse_int(&p, &f)) return 0;
  if (c < 0 || c >= NUM_CLASSES || f < 0 || f > CHECKPOINT_MAX_FACTORS) return 0;

  char rebuilt[CHECKPOINT_READ_BYTES + 64];
  int n = snprintf(rebuilt, sizeof rebuilt, "%u %d %d %d %.*s: %d %d", exponent, bit_min, bit_max, NUM_CLASSES,
                   (int)(colon - version), version, c, f);
  if (n < 0 || (size_t)n >= sizeof rebuilt - 10) return 0;
  snprintf(rebuilt + n, sizeof rebuilt - (size_t)n, " %08X", checkpoint_crc(rebuilt, (size_t)n));
  size_t rebuilt_len = strlen(rebuilt);
  if (len < rebuilt_len || memcmp(text, rebuilt, rebuilt_len) != 0) return 0;
  // Only the line break may follow: a longer or extended record is not ours.
  const char *rest = text + rebuilt_len;
  size_t rest_len = len - rebuilt_len;
  if (!(rest_len == 0 || (rest_len == 1 && rest[0] == '\n') ||
        (rest_len == 2 && rest[0] == '\r' && rest[1] == '\n')))
    return 0;
  *cur_class = c;
  *factors = f;
  return 1;
}

// A file's content for a message: printable ASCII as it is, every other
// byte as \xNN (a final line break stays one), cut behind 80 bytes with "...".
std::string checkpoint_shown(const char *text, size_t len)
{
  const bool line_end = len > 0 && len <= 80 && text[len - 1] == '\n';
  std::string shown;
  for (size_t i = 0; i < len - (line_end ? 1 : 0) && i < 80; ++i) {
    unsigned char c = (unsigned char)text[i];
    char hex[8];
    snprintf(hex, sizeof hex, "\\x%02X", c);
    shown += c == '\\'               ? std::string("\\\\")
             : c >= 0x20 && c < 0x7F ? std::string(1, (char)c)
                                     : std::string(hex);
  }
  shown += len > 80 ? "..." : line_end ? "\n" : "";
  return shown;
}

} // namespace

uint32_t checkpoint_crc(const char *text, size_t len)
{
  uint32_t c = 0;
  for (size_t i = 0; i < len; ++i) {
    uint8_t byte = (uint8_t)text[i];
    for (int bit = 7; bit >= 0; --bit) {
      uint32_t top = c >> 31;
      c <<= 1;
      if (top != (uint32_t)((byte >> bit) & 1)) c ^= 0x04C11DB7u;
    }
  }
  return c;
}

// Protocol:
//  1. Write the record to "M%u.ckp.write", flush it to the disk, close it;
//     on any failure stop here: "M%u.ckp" and its backup stay as they were.
//  2. Make "M%u.ckp.bu" a second name of "M%u.ckp" (a hard link; where the
//     file system has none, rename "M%u.ckp" to it).
//  3. Rename "M%u.ckp.write" over "M%u.ckp" in one step, sync the folder.
// With hard links "M%u.ckp" exists at every moment of the rotation.
int write_checkpoint(uint32_t exponent, int32_t bit_min, int32_t bit_max, int32_t cur_class, int32_t factors)
{
  checkpoint_names names;
  checkpoint_make_names(exponent, &names);

  FILE *f = checkpoint_create(names.write);
  if (f == nullptr) {
    printf("ERROR: could not create checkpoint file \"%s\" (%s)\n", names.write, checkpoint_error_text(errno));
    return 1;
  }
  char text[160];
  int n = snprintf(text, sizeof text, "%u %d %d %d %s: %d %d", exponent, bit_min, bit_max, NUM_CLASSES,
                   KORVEX_VERSION, cur_class, factors);
  int written = fault_io_fails("write") ? -1 : fprintf(f, "%s %08X\n", text, checkpoint_crc(text, (size_t)n));
  int error = written < CHECKPOINT_MIN_CHARS ? errno : 0;
  if (!checkpoint_sync_close(f) && error == 0) error = errno != 0 ? errno : EIO;
  if (written < CHECKPOINT_MIN_CHARS || error != 0) {
    printf("ERROR: could not write checkpoint file \"%s\" (%s)\n", names.write, checkpoint_error_text(error));
    unlink(names.write);
    return 1;
  }

  unlink(names.backup);
  if ((fault_io_fails("link") || link(names.current, names.backup) != 0) && errno != ENOENT &&
      !checkpoint_rename(names.current, names.backup)) {
    printf("ERROR: could not keep \"%s\" as \"%s\" (%s)\n", names.current, names.backup,
           checkpoint_error_text(errno));
    unlink(names.write);
    return 1;
  }
  return checkpoint_put_in_place(names.write, names.current);
}

int read_checkpoint(uint32_t exponent, int32_t bit_min, int32_t bit_max, int32_t *cur_class, int32_t *factors)
{
  checkpoint_names names;
  checkpoint_make_names(exponent, &names);
  char expected[80];
  snprintf(expected, sizeof expected, "%u %d %d %d ", exponent, bit_min, bit_max, NUM_CLASSES);

  // The second pass reads the former backup; a third can only happen when
  // another program keeps recreating the backup, and is not made.
  for (int pass = 0; pass < 2; ++pass) {
    *cur_class = -1;
    *factors = 0;
    FILE *f = fopen(names.current, "r");
    if (f == nullptr) {
      printf("No checkpoint file \"%s\" found.\n", names.current);
      return 0;
    }
    char text[CHECKPOINT_READ_BYTES + 2];
    size_t len = fread(text, 1, CHECKPOINT_READ_BYTES + 1, f);
    bool too_long = len > CHECKPOINT_READ_BYTES;
    if (too_long) len = CHECKPOINT_READ_BYTES;
    text[len] = '\0';
    const std::string shown = checkpoint_shown(text, len);
    // Bytes behind an embedded NUL are not part of the text.
    len = strlen(text);
    fclose(f);

    int usable = 0;
    if (strncmp(text, expected, strlen(expected)) != 0) {
      printf("Cannot use checkpoint file \"%s\": Content \"%s\" does not match expected \"%s\".\n",
             names.current, shown.c_str(), expected);
    } else if (strlen(expected) < 70) {
      usable = !too_long &&
               checkpoint_parse(text, len, expected, exponent, bit_min, bit_max, cur_class, factors);
      if (!usable)
        printf("Cannot use checkpoint file \"%s\": Bad content \"%s\".\n", names.current, shown.c_str());
    }
    if (usable) return 1;

    *cur_class = -1;
    *factors = 0;
    unlink(names.current);
    if (rename(names.backup, names.current) != 0) return 0;
    printf("Renamed \"%s\" to \"%s\", trying to load it.\n", names.backup, names.current);
  }
  return 0;
}

void delete_checkpoint(uint32_t exponent)
{
  checkpoint_names names;
  checkpoint_make_names(exponent, &names);
  unlink(names.current);
  unlink(names.backup);
  unlink(names.write);
  checkpoint_factors_delete(exponent);
}
