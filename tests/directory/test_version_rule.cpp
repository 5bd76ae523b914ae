// Which directory version counts as newer than the running one.
#include <gtest/gtest.h>

#include "QtPrinters.h"
#include "directory/VersionRule.h"

using namespace velmora;

// A missing part counts as zero, so 2.0.0 is not newer than 2.0, and 1.10 beats 1.9 because 10 is
// more than 9. The very long number fits no 64-bit integer and must still count as newer instead
// of wrapping round.
TEST(VersionRule, PartsCompareAsNumbers) {
  const struct {
    const char* latest;
    const char* running;
    const char* skipped;  // nullptr: none
    bool newer;
  } cases[] = {
      {"1.6", "1.5", nullptr, true},
      {"1.10", "1.9", nullptr, true},  // not 1.1
      {"2.0.1", "2.0", nullptr, true},
      {"2.0", "2.0.0", nullptr, false},
      {"1.5", "1.5", nullptr, false},
      {"1.4.9", "1.5", nullptr, false},
      {" 1.6 beta", "1.5", nullptr, true},
      {"2.1-rc1", "2.0.9", nullptr, true},
      {"", "1.5", nullptr, false},  // texts never fetched
      {"soon", "1.5", nullptr, false},
      {"99999999999999999999999.1", "1.5", nullptr, true},
      {"1.6", "1.5", "1.6", false},
      {"1.6.0", "1.5", "1.6", false},  // as received, compared by value
      {"1.7", "1.5", "1.6", true},
      {"1.6", "1.5", "garbage", true},
  };
  for (const auto& c : cases) {
    const QString latest = QString::fromUtf8(c.latest);
    // A null pointer means nothing was skipped, while "garbage" is passed as a real string that
    // must not hide 1.6.
    const QString skipped = c.skipped ? QString::fromUtf8(c.skipped) : QString();
    EXPECT_EQ(isNewerVersion(latest, QString::fromUtf8(c.running), c.skipped ? &skipped : nullptr),
              c.newer)
        << c.latest << " vs " << c.running << " skipped " << (c.skipped ? c.skipped : "-");
  }
}
