// The keys of the settings file that korvex knows, and the check of a
// settings file for keys it does not know (misspelt ones, for example).
#pragma once

#include <string>
#include <vector>

/* settings_keys.cpp */

// Every key korvex reads, in the order it reads them (the keys of
// settings_table).
extern const std::vector<const char *> settings_known_keys;
extern const int settings_known_key_count;

// Edit distance (insertions, deletions, substitutions) between a and b,
// letter case ignored.
int settings_key_distance(const std::string &a, const std::string &b);

// The known key nearest to key when it is close enough to be a misspelling
// of it, else "".
std::string settings_nearest_key(const std::string &key);

// Scans the settings file ini_file and prints, once per distinct text, a
// warning for every setting line whose key korvex does not read, with the
// nearest known key when there is one:
//   WARNING: unknown key "SievePrime" in korvex.ini (line 12), did you mean "SievePrimes"?
// A setting line is one whose text before its first "=" (blanks around it
// included) is a word of letters, digits and "_"; comments, headings and
// prose lines are left alone.  Returns the number of warnings.
int settings_warn_unknown_keys(const char *ini_file);
