// What `kavrel move` shows while it waits, and the length it expects of a
// timed move.
#include <gtest/gtest.h>

#include <memory>

#include "cli/commands/progress_display.h"
#include "cli/commands/timed_move_length.h"
#include "platform/testing/memory_profile.h"

namespace kavrel::cli {
namespace {

using std::chrono::milliseconds;

TEST(ProgressBarTest, FillsWithTheKnownLengthAndStopsFull) {
  EXPECT_EQ(ProgressBarLine("Moving", milliseconds(500), milliseconds(1000)),
            "Moving [===============               ]    0.5 s");
  EXPECT_EQ(ProgressBarLine("Moving", milliseconds(5000), milliseconds(1000)),
            "Moving [==============================]    5.0 s");
}

TEST(ProgressBarTest, SweepsToAndFroWhenTheLengthIsUnknown) {
  const std::string start = ProgressBarLine("M", milliseconds(0), std::nullopt);
  const std::string later = ProgressBarLine("M", milliseconds(1000), std::nullopt);
  // The marker reaches the right end after 2.4 s and turns back.
  const std::string back = ProgressBarLine("M", milliseconds(3000), std::nullopt);
  EXPECT_EQ(start.substr(0, 10), "M [====== ");
  EXPECT_EQ(later.substr(0, 20), "M [" + std::string(10, ' ') + "====== ");
  EXPECT_EQ(back.substr(0, 28), "M [" + std::string(18, ' ') + "====== ");
}

struct LengthCase {
  const char* name;
  int32_t steps;
  const char* backlashEnable;
  const char* backlashSteps;
  const char* finalDirection;
  std::optional<int64_t> expected;
};

class TimedMoveLengthTest : public ::testing::TestWithParam<LengthCase> {};

TEST_P(TimedMoveLengthTest, FollowsTheSettings) {
  auto store = std::make_shared<kavrel::testing::MemoryProfileStore>();
  store->Store("Backlash Enable", GetParam().backlashEnable);
  store->Store("Backlash Steps", GetParam().backlashSteps);
  store->Store("Final Direction", GetParam().finalDirection);
  kavrel::testing::MemoryProfile profile(store);
  const auto length = TimedMoveLength(GetParam().steps, profile);
  if (GetParam().expected) {
    ASSERT_TRUE(length);
    EXPECT_EQ(length->count(), *GetParam().expected);
  } else {
    EXPECT_FALSE(length);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cli, TimedMoveLengthTest,
    ::testing::Values(LengthCase{"OutwardAgainstFinalIn", 500, "True", "100", "In",
                                 500 + 100 + 1000 + 100},
                      LengthCase{"InwardAgainstFinalOut", -500, "True", "100", "Out", 1700},
                      LengthCase{"InTheFinalDirection", -500, "True", "100", "In", 500},
                      LengthCase{"BacklashOff", 500, "False", "100", "In", 500},
                      LengthCase{"NoBacklashSteps", 500, "True", "0", "In", 500},
                      LengthCase{"Zero", 0, "True", "100", "In", 0},
                      LengthCase{"BacklashStepsUnreadable", 500, "True", "1x", "In", std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace kavrel::cli
