#include "config/ini_reader.h"

#include <cerrno>
#include <cstdio>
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

// Reading a settings file piece by piece (fgets), counting its lines.
struct ini_cursor {
  FILE *in;
  long line = 1;        // number of the line the next piece belongs to
  bool at_start = true; // the next piece begins that line
};

// The UTF-8 byte-order mark an editor may put in front of the first line.
static const char INI_BOM[] = "\xEF\xBB\xBF";

// Reads the next piece into buf (room bytes).  Returns the text to look at
// (behind the byte-order mark of the first line), nullptr at the end of the
// file; *line is the number of its line.
static char *ini_next_piece(ini_cursor *c, char *buf, int room, long *line)
{
  if (std::fgets(buf, room, c->in) == nullptr) return nullptr;
  *line = c->line;
  char *text = buf;
  if (c->line == 1 && c->at_start && std::strncmp(buf, INI_BOM, 3) == 0) text += 3;
  size_t n = std::strlen(buf);
  c->at_start = n > 0 && buf[n - 1] == '\n';
  if (c->at_start) ++c->line;
  return text;
}

// Keys already warned about: each repeat is told once per run.
static char ini_warned_keys[64][64];
static int ini_warned_count = 0;

// The value of line used (of key name) stands; any other line of the file
// (first_match, when it is not used, or a later one read from c) that
// gives the key is told with both line numbers.  A piece of a long line
// counts as that line.
static void ini_warn_repeat(ini_cursor *c, const char *name, size_t name_len, long used, long first_match)
{
  long other = first_match != used ? first_match : 0;
  char piece[INI_TEXT_PIECE + 1];
  long line = 0;
  const char *text;
  while (other == 0 && (text = ini_next_piece(c, piece, sizeof piece, &line)) != nullptr)
    if (ini_key_matches(text, name, name_len) && line != used) other = line;
  if (other == 0) return;
  for (int i = 0; i < ini_warned_count; ++i)
    if (std::strncmp(ini_warned_keys[i], name, name_len) == 0 && ini_warned_keys[i][name_len] == '\0') return;
  if (ini_warned_count < 64 && name_len < 64) {
    std::memcpy(ini_warned_keys[ini_warned_count], name, name_len);
    ini_warned_keys[ini_warned_count++][name_len] = '\0';
  }
  std::printf("WARNING: %.*s is given more than once in the settings file, in lines %ld and %ld; the value of "
              "line %ld is used.\n",
              (int)name_len, name, other < used ? other : used, other < used ? used : other, used);
}

int ini_read_int(FILE *in, const char *name, int32_t *value)
{
  char piece[INI_INT_PIECE + 1];
  const size_t name_len = std::strlen(name);
  ini_cursor c{in};
  long line = 0, first_match = 0;
  const char *p;
  while ((p = ini_next_piece(&c, piece, sizeof(piece), &line)) != nullptr) {
    if (!ini_key_matches(p, name, name_len)) continue;
    if (first_match == 0) first_match = line;
    const char *text = p + name_len + 1;
    char *end = nullptr;
    errno = 0;
    long long v = std::strtoll(text, &end, 10);
    if (end == text) continue; // no number on this line: keep looking
    ini_note_number(text, end, errno != ERANGE && v >= INT32_MIN && v <= INT32_MAX);
    if (v > INT32_MAX) v = INT32_MAX;
    if (v < INT32_MIN) v = INT32_MIN;
    *value = static_cast<int32_t>(v);
    ini_warn_repeat(&c, name, name_len, line, first_match);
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
  ini_cursor c{in};
  long line = 0, first_match = 0;
  const char *p;
  while ((p = ini_next_piece(&c, piece, sizeof(piece), &line)) != nullptr) {
    if (!ini_key_matches(p, name, sizeof(name) - 1)) continue;
    if (first_match == 0) first_match = line;
    const char *text = p + sizeof(name);
    char *end = nullptr;
    errno = 0;
    unsigned long long v = std::strtoull(text, &end, 10);
    if (end == text) continue;
    // A minus sign makes strtoull wrap: no plain number either.
    ini_note_number(text, end, errno != ERANGE && text[std::strspn(text, " \t")] != '-');
    // strtoull already gives ULLONG_MAX (all CPUs) for a value beyond 64 bits.
    *value = static_cast<uint64_t>(v);
    ini_warn_repeat(&c, name, sizeof(name) - 1, line, first_match);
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
  ini_cursor c{in};
  long line = 0, first_match = 0;
  char *p;
  while ((p = ini_next_piece(&c, piece, sizeof(piece), &line)) != nullptr) {
    if (!ini_key_matches(p, name, key_len)) continue;
    if (first_match == 0) first_match = line;
    char *text = p + key_len + 1;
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
    ini_warn_repeat(&c, name, key_len, line, first_match);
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
  ini_cursor c{in};
  long line = 0, first_match = 0;
  const char *p;
  while (count == 0 && (p = ini_next_piece(&c, piece, sizeof(piece), &line)) != nullptr) {
    if (!ini_key_matches(p, name, name_len)) continue;
    if (first_match == 0) first_match = line;
    count = ini_parse_list(p + name_len + 1, values);
  }
  if (count > 0) ini_warn_repeat(&c, name, name_len, line, first_match);
  std::fclose(in);
  return count;
}
