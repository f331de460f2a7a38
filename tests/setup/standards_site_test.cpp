#include "setup/standards_site.h"

#include <gtest/gtest.h>

namespace kavrel {
namespace {

TEST(StandardsSite, ShellResultsOneToThirtyTwoMeanNoBrowser) {
  const struct {
    std::intptr_t shellResult;
    bool shows;
  } cases[] = {{-1, false}, {0, false}, {1, true},   {2, true},
               {31, true},  {32, true}, {33, false}, {42, false}};
  for (const auto& testCase : cases) {
    EXPECT_EQ(ShowsNoBrowserMessage(testCase.shellResult), testCase.shows)
        << "shell result " << testCase.shellResult;
  }
}

TEST(StandardsSite, MessageAndTitleAreTheDriversOwn) {
  EXPECT_STREQ(kNoBrowserMessage,
               "It doesn't appear that you have a web browser installed on your system.");
  EXPECT_STREQ(kNoBrowserTitle, "Kavrel Focuser Driver");
  EXPECT_STREQ(kOpenVerb, "Open");
}

}  // namespace
}  // namespace kavrel
