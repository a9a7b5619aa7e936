// main of every test binary: GoogleTest's, followed by one line per
// skipped test with its reason, and, where tests were skipped and none
// failed, the summary line that CTest takes for a skipped test
// (SKIP_REGULAR_EXPRESSION in tests/CMakeLists.txt).  A run with a failure
// never prints the summary, so a skip cannot hide it.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

namespace {

// The message of a skip on one line: its lines joined by "; ".
std::string skip_reason(const testing::TestResult &result)
{
  for (int i = 0; i < result.total_part_count(); ++i) {
    const testing::TestPartResult &part = result.GetTestPartResult(i);
    if (!part.skipped()) continue;
    std::string out, line;
    for (const char *c = part.message();; ++c) {
      if (*c != '\n' && *c != '\0') {
        line += *c;
        continue;
      }
      if (!line.empty() && line != "Skipped") out += (out.empty() ? "" : "; ") + line;
      line.clear();
      if (*c == '\0') break;
    }
    return out.empty() ? "no reason given" : out;
  }
  return "no reason given";
}

} // namespace

int main(int argc, char **argv)
{
  testing::InitGoogleTest(&argc, argv);
  const int rc = RUN_ALL_TESTS();
  const testing::UnitTest &unit = *testing::UnitTest::GetInstance();
  if (unit.ad_hoc_test_result().Skipped())
    std::printf("skip reason: (set-up): %s\n", skip_reason(unit.ad_hoc_test_result()).c_str());
  for (int s = 0; s < unit.total_test_suite_count(); ++s) {
    const testing::TestSuite &suite = *unit.GetTestSuite(s);
    for (int t = 0; t < suite.total_test_count(); ++t) {
      const testing::TestInfo &info = *suite.GetTestInfo(t);
      if (!info.should_run() || !info.result()->Skipped()) continue;
      std::printf("skip reason: %s.%s: %s\n", suite.name(), info.name(), skip_reason(*info.result()).c_str());
    }
  }
  if (rc == 0 && unit.skipped_test_count() > 0)
    std::printf("skipped %d of %d tests, none failed\n", unit.skipped_test_count(), unit.test_to_run_count());
  std::fflush(stdout);
  return rc;
}
