#include "config/ini_reader.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

// Whether piece starts with the first name_len characters of name followed
// directly by "=".
static bool ini_key_matches(const char *piece, const char *name, size_t name_len)
{
  return std::strncmp(piece, name, name_len) == 0 && piece[name_len] == '=';
}

char ini_number_text[INI_NUMBER_TEXT] = "";
int ini_number_plain = 1;

// Records the value text at text (up to a blank or the line end) and
// whether the conversion, which ended at end, used all of it and stayed in
// range.
static void ini_note_number(const char *text, const char *end, bool in_range)
{
  while (*text == ' ' || *text == '\t') text++;
  size_t n = std::strcspn(text, " \t\r\n");
  if (n >= INI_NUMBER_TEXT) n = INI_NUMBER_TEXT - 1;
  std::memcpy(ini_number_text, text, n);
  ini_number_text[n] = '\0';
  const bool ends = *end == '\0' || *end == ' ' || *end == '\t' || *end == '\r' || *end == '\n';
  ini_number_plain = ends && in_range;
}

int ini_read_int(FILE *in, const char *name, int32_t *value)
{
  char piece[INI_INT_PIECE + 1];
  const size_t name_len = std::strlen(name);
  while (std::fgets(piece, sizeof(piece), in) != nullptr) {
    if (!ini_key_matches(piece, name, name_len)) continue;
    const char *text = piece + name_len + 1;
    char *end = nullptr;
    errno = 0;
    long long v = std::strtoll(text, &end, 10);
    if (end == text) continue; // no number on this line: keep looking
    ini_note_number(text, end, errno != ERANGE && v >= INT32_MIN && v <= INT32_MAX);
    if (v > INT32_MAX) v = INT32_MAX;
    if (v < INT32_MIN) v = INT32_MIN;
    *value = static_cast<int32_t>(v);
    std::fclose(in);
    return 0;
  }
  std::fclose(in);
  return 1;
}

int ini_read_u64(FILE *in, uint64_t *value)
{
  static const char name[] = "SieveCPUMask";
  char piece[INI_INT_PIECE + 1];
  while (std::fgets(piece, sizeof(piece), in) != nullptr) {
    if (!ini_key_matches(piece, name, sizeof(name) - 1)) continue;
    const char *text = piece + sizeof(name);
    char *end = nullptr;
    errno = 0;
    unsigned long long v = std::strtoull(text, &end, 10);
    if (end == text) continue;
    // A minus sign makes strtoull wrap: no plain number either.
    ini_note_number(text, end, errno != ERANGE && text[std::strspn(text, " \t")] != '-');
    // strtoull already gives ULLONG_MAX (all CPUs) for a value beyond 64 bits.
    *value = static_cast<uint64_t>(v);
    std::fclose(in);
    return 0;
  }
  std::fclose(in);
  return 1;
}

int ini_value_cut = 0;

int ini_read_string(const char *name, char *string, int32_t len, FILE *in, int32_t name_len)
{
  ini_value_cut = 0;
  char piece[INI_TEXT_PIECE + 1];
  const size_t key_len = name_len > 0 ? static_cast<size_t>(name_len) : 0;
  while (std::fgets(piece, sizeof(piece), in) != nullptr) {
    if (!ini_key_matches(piece, name, key_len)) continue;
    char *text = piece + key_len + 1;
    size_t n = std::strlen(text);
    // A piece without its line break is the start of a longer line.
    const bool line_goes_on = (n == 0 || text[n - 1] != '\n') && !std::feof(in);
    if (n > 0 && text[n - 1] == '\n') text[--n] = '\0';
    if (n > 0 && text[n - 1] == '\r') text[--n] = '\0';
    if (len <= 0) continue; // no room at all: nothing can be stored
    if (n > static_cast<size_t>(len - 1) || line_goes_on) ini_value_cut = 1;
    if (n > static_cast<size_t>(len - 1)) n = static_cast<size_t>(len - 1);
    std::memcpy(string, text, n);
    string[n] = '\0';
    if (n == 0) continue; // an empty value counts as missing
    std::fclose(in);
    return 0;
  }
  std::fclose(in);
  return 1;
}

// Parses "64,96,,128" into values; returns how many were stored.  A number
// is optional blanks and decimal digits; anything else ends the list.
static int ini_parse_list(const char *text, uint32_t *values)
{
  int count = 0;
  while (count < INI_LIST_MAX) {
    while (*text == ' ' || *text == '\t') text++;
    if (*text < '0' || *text > '9') break;
    uint64_t v = 0;
    while (*text >= '0' && *text <= '9') {
      if (v <= UINT32_MAX) v = v * 10 + static_cast<uint64_t>(*text - '0');
      text++;
    }
    values[count++] = v > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(v);
    if (text[0] != ',' || text[1] == '\0') break;
    text++;
    if (*text == ',') text++;
  }
  return count;
}

int ini_read_int_list(const char *inifile, const char *name, uint32_t *values)
{
  FILE *in = std::fopen(inifile, "r");
  if (in == nullptr) return -1;
  char piece[INI_TEXT_PIECE + 1];
  const size_t name_len = std::strlen(name);
  int count = 0;
  while (count == 0 && std::fgets(piece, sizeof(piece), in) != nullptr) {
    if (!ini_key_matches(piece, name, name_len)) continue;
    count = ini_parse_list(piece + name_len + 1, values);
  }
  std::fclose(in);
  return count;
}
