// What `kavrel move` shows while it waits, and the length it expects of a
// timed move.
#include <gtest/gtest.h>

#include <memory>

#include "cli/commands/progress_display.h"
#include "cli/commands/time_left_estimate.h"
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

TEST(PositionLineTest, ShowsThePositionTheWayCoveredAndTheTimeLeft) {
  EXPECT_EQ(
      PositionLine("Moving to 3000", milliseconds(2500), {1000, 1500, 3000, milliseconds(7400)}),
      "Moving to 3000 [=======                       ] at 1500, about 8 s left    2.5 s");
  // Inward, before the speed is known.
  EXPECT_EQ(
      PositionLine("Moving to 0", milliseconds(100), {400, 400, 0, std::nullopt}),
      "Moving to 0 [                              ] at 400, time left not known yet    0.1 s");
  // A backlash overshoot past the target keeps the bar full.
  EXPECT_EQ(PositionLine("M", milliseconds(0), {0, 120, 100, milliseconds(0)}).substr(0, 34),
            "M [==============================]");
}

TEST(TimeLeftEstimateTest, FollowsTheSpeedSeenBetweenPositionChanges) {
  TimeLeftEstimate estimate(3000);
  EXPECT_FALSE(estimate.Left(milliseconds(0)));
  estimate.Observe(milliseconds(0), 1000);
  estimate.Observe(milliseconds(50), 1000);  // the same poll's value again
  EXPECT_FALSE(estimate.Left(milliseconds(50)));
  // 100 steps in each 500 ms poll: 200 steps a second.
  estimate.Observe(milliseconds(500), 1100);
  ASSERT_TRUE(estimate.Left(milliseconds(500)));
  EXPECT_EQ(estimate.Left(milliseconds(500))->count(), 9500);  // 1900 steps to go
  // The last value ages between polls: the motor went on meanwhile.
  EXPECT_EQ(estimate.Left(milliseconds(800))->count(), 9200);
  estimate.Observe(milliseconds(1000), 1200);
  EXPECT_EQ(estimate.Left(milliseconds(1000))->count(), 9000);

  // Faster later: once the slow changes are older than the window, only the new speed counts.
  TimeLeftEstimate later(10000);
  later.Observe(milliseconds(0), 0);
  later.Observe(milliseconds(500), 100);
  for (int poll = 2; poll <= 12; ++poll)
    later.Observe(milliseconds(500 * poll), 400 * (poll - 1) - 300);
  // At 6 s: 4100, moving 800 steps a second; 5900 to go.
  EXPECT_EQ(later.Left(milliseconds(6000))->count(), 7375);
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
