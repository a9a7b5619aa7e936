/*
 * Warns about lines in the settings file whose key the reader would pass over, and suggests the
 * closest known key. The key list is built once from settings_table during static initialization.
 * The scan splits each line at its first "=", skips text that cannot be a key, and passes the rest
 * to the nearest-key search, which ranks known keys by edit distance.
 */
#include "config/settings_keys.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <set>

#include "config/settings_table.h"

static std::vector<const char *> settings_key_names(void)
{
  std::vector<const char *> keys;
  for (int i = 0; i < settings_table_size; i++) keys.push_back(settings_table[i].key);
  return keys;
}

const std::vector<const char *> settings_known_keys = settings_key_names();
const int settings_known_key_count = settings_table_size;

// Edit distance ignoring case, kept in one row: before pass i, row[j] is the cost of turning the
// first i - 1 letters of a into the first j of b. "Verbose" to "Verbosity" costs 3: one
// replacement and two insertions.
int settings_key_distance(const std::string &a, const std::string &b)
{
  std::vector<int> row(b.size() + 1);
  for (size_t j = 0; j <= b.size(); j++) row[j] = (int)j;
  for (size_t i = 1; i <= a.size(); i++) {
    // Holds the previous row's value at j - 1, which the inner loop has already overwritten in
    // row.
    int diagonal = row[0];
    row[0] = (int)i;
    for (size_t j = 1; j <= b.size(); j++) {
      const int above = row[j];
      const bool same = std::tolower((unsigned char)a[i - 1]) == std::tolower((unsigned char)b[j - 1]);
      row[j] = std::min({above + 1, row[j - 1] + 1, diagonal + (same ? 0 : 1)});
      diagonal = above;
    }
  }
  return row[b.size()];
}

std::string settings_nearest_key(const std::string &key)
{
  // Close enough: at most a third of the letters of the longer of the two
  // wrong (at least one, at most three), so that "Verbose" finds
  // "Verbosity" but "Foo" nothing.
  std::string best;
  // One above the largest limit, so any first match is taken; on a tie the earlier key stays.
  int best_distance = 4;
  for (int i = 0; i < settings_known_key_count; i++) {
    const std::string known = settings_known_keys[i];
    const int limit = std::max(1, std::min(3, (int)std::max(key.size(), known.size()) / 3));
    const int d = settings_key_distance(key, known);
    if (d <= limit && d < best_distance) {
      best_distance = d;
      best = known;
    }
  }
  return best;
}

namespace {

// Keeps lines such as "# Verbosity=2" from being reported, since "#" and inner blanks fail the
// test.
bool settings_is_word(const std::string &s)
{
  if (s.empty()) return false;
  for (char c : s)
    if (!std::isalnum((unsigned char)c) && c != '_') return false;
  return true;
}

} // namespace

int settings_warn_unknown_keys(const char *ini_file)
{
  FILE *in = std::fopen(ini_file, "r");
  if (in == nullptr) return 0;
  std::set<std::string> reported;
  std::string line;
  unsigned line_number = 0;
  int warnings = 0;
  int ch = 0;
  while (ch != EOF) {
    line.clear();
    while ((ch = std::getc(in)) != EOF && ch != '\n') line += (char)ch;
    // A last line without a line break is still checked.
    if (ch == EOF && line.empty()) break;
    ++line_number;
    const size_t eq = line.find('=');
    if (eq == std::string::npos) continue;
    const std::string raw = line.substr(0, eq);
    const size_t first = raw.find_first_not_of(" \t");
    if (first == std::string::npos) continue;
    const std::string word = raw.substr(first, raw.find_last_not_of(" \t") - first + 1);
    // The reader matches only a key in the first column with "=" right
    // behind it, so " Verbosity=2" and "Verbosity =2" are not read either.
    if (!settings_is_word(word) || (raw == word && settings_find(word.c_str()) != nullptr)) continue;
    // Identical raw text is reported and counted once, at its first line.
    if (!reported.insert(raw).second) continue;
    std::string nearest = settings_nearest_key(word);
    if (!nearest.empty()) {
      std::printf("WARNING: unknown key \"%s\" in %s (line %u), did you mean \"%s\"?\n", raw.c_str(), ini_file,
                  line_number, nearest.c_str());
    } else {
      std::printf("WARNING: unknown key \"%s\" in %s (line %u), ignored\n", raw.c_str(), ini_file, line_number);
    }
    ++warnings;
  }
  std::fclose(in);
  return warnings;
}
