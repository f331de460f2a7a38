/*
 * Checks that a time point becomes UTC text with tenths of a second cut off, not rounded up.
 */
#include "indi/timestamp.h"

#include <gtest/gtest.h>

namespace kavrel::indi {
namespace {

using namespace std::chrono;

TEST(IndiTimestamp, IsUtcToATenthOfASecondRoundedDown) {
  const system_clock::time_point second{seconds(1798236000)};
  EXPECT_EQ(IndiTimestamp(second), "2026-12-25T22:00:00.0");
  EXPECT_EQ(IndiTimestamp(second + milliseconds(250)), "2026-12-25T22:00:00.2");
  EXPECT_EQ(IndiTimestamp(second + milliseconds(999)), "2026-12-25T22:00:00.9");
  // 86399 s is one second short of a day, so the date changes too.
  EXPECT_EQ(IndiTimestamp(second + seconds(86399) + milliseconds(100)), "2026-12-26T21:59:59.1");
}

}  // namespace
}  // namespace kavrel::indi
