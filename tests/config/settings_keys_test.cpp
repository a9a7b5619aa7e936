// The nearest known key offered for a misspelt one.
#include <gtest/gtest.h>

#include "config/settings_keys.h"

TEST(SettingsKeys, NearestKnownKey)
{
  struct row {
    const char *key;
    const char *nearest;
  };
  // An empty nearest means that no known key is close enough to suggest. Verbose still finds
  // Verbosity at three edits: e becomes i, then t and y are added.
  const row rows[] = {
      {"SievePrime", "SievePrimes"},
      {"sieveongpu", "SieveOnGPU"},
      {"Verbose", "Verbosity"},
      {"CheckpointDelays", "CheckpointDelay"},
      {"GPUSievPrimes", "GPUSievePrimes"},
      {"Stage", "Stages"},
      {"Frobnicate", ""},
      {"Foo", ""},
      {"X", ""},
      {"ResultFile", "ResultsFile"},
      {"JSONResultFile", "JSONResultsFile"},
  };
  for (const row &r : rows) EXPECT_EQ(settings_nearest_key(r.key), r.nearest) << r.key;
}

TEST(SettingsKeys, DistanceIgnoresLetterCase)
{
  EXPECT_EQ(settings_key_distance("GRIDSIZE", "GridSize"), 0);
  // Two swapped letters count as two edits, not as one transposition.
  EXPECT_EQ(settings_key_distance("GridSiez", "GridSize"), 2);
  EXPECT_EQ(settings_key_distance("", "Stages"), 6);
}
