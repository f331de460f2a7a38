// Nudge corrections after an absolute move.
#include <gtest/gtest.h>

#include <algorithm>

#include "support/focuser_fixture.h"

namespace kavrel::testing {
namespace {

class Nudging : public FocuserFixture {
 protected:
  // Frames sent after Move returned, until idle.
  std::vector<std::string> MoveAndCollect(int32_t target) {
    Driver().Move(target);
    Serial().ClearLog();
    EXPECT_TRUE(RunUntilIdle());
    return Frames();
  }
  static int Count(const std::vector<std::string>& frames, const std::string& frame) {
    return static_cast<int>(std::count(frames.begin(), frames.end(), frame));
  }
};

struct AttemptCase {
  const char* enable;
  const char* maxTrys;
  int corrections;
  int positionReads;
};

TEST_F(Nudging, AFocuserThatNeverArrivesGetsExactlyMaxTrysCorrections) {
  const AttemptCase cases[] = {
      {"True", "3", 3, 2},  // the first correction reads no position
      // A negative count no longer links (the entry rules' range is 0 to 100).
      {"True", "1", 1, 0},
      {"True", "0", 0, 0},
      {"True", "10", 10, 9},
      {"False", "5", 0, 0},
  };
  for (const AttemptCase& c : cases) {
    DriverHarness harness;
    harness.controller.pollsPerMotion = 1;
    harness.controller.reachesTarget = false;
    harness.Store("Nudge Enable", c.enable);
    harness.Store("Nudge Max Trys", c.maxTrys);
    harness.LinkAbsolute(1000);
    harness.Driver().Move(2000);
    harness.Serial().ClearLog();
    ASSERT_TRUE(harness.RunUntilIdle());
    const std::vector<std::string> frames = harness.Frames();
    EXPECT_EQ(Count(frames, ":FN#"), c.corrections) << c.enable << " " << c.maxTrys;
    EXPECT_EQ(Count(frames, ":GP#"), c.positionReads) << c.enable << " " << c.maxTrys;
    EXPECT_EQ(Count(frames, ":FG#"), 0);
  }
}

TEST_F(Nudging, WithBrakingTheCorrectionIsTheGoCommand) {
  Store("Nudge Enable", "True");
  Store("Nudge Max Trys", "2");
  Store("Nudge With Braking", "True");
  controller.reachesTarget = false;
  LinkAbsolute(1000);
  const std::vector<std::string> frames = MoveAndCollect(2000);
  EXPECT_EQ(Count(frames, ":FG#"), 2);
  EXPECT_EQ(Count(frames, ":FN#"), 0);
  EXPECT_EQ(Count(frames, ":SN07D0#"), 0);  // a correction sends no target
}

TEST_F(Nudging, APositionWithinRangeEndsNudging) {
  for (int32_t offset : {2, -2, 0}) {
    DriverHarness harness;
    harness.Store("Nudge Enable", "True");
    harness.Store("Nudge Max Trys", "5");
    harness.Store("Nudge Range", "2");
    harness.controller.reachesTarget = false;
    harness.LinkAbsolute(1000);
    harness.Driver().Move(2000);
    harness.Serial().ClearLog();
    harness.controller.position = 2000 + offset;
    ASSERT_TRUE(harness.RunUntilIdle());
    const std::vector<std::string> frames = harness.Frames();
    EXPECT_EQ(Count(frames, ":FN#"), 1) << offset;  // the first correction only
    EXPECT_EQ(Count(frames, ":GP#"), 1) << offset;  // the range test
  }
}

TEST_F(Nudging, ThreeStepsAwayIsOutOfRange) {
  Store("Nudge Enable", "True");
  Store("Nudge Max Trys", "3");
  Store("Nudge Range", "2");
  controller.reachesTarget = false;
  LinkAbsolute(1000);
  Driver().Move(2000);
  controller.position = 2003;
  ASSERT_TRUE(RunUntilIdle());
  EXPECT_EQ(Count(Frames(), ":FN#"), 3);
}

TEST_F(Nudging, PositionDuringNudgingIsTheLastOneANudgeTickRead) {
  Store("Nudge Enable", "True");
  Store("Nudge Max Trys", "3");
  controller.reachesTarget = false;
  controller.pollsPerMotion = 0;
  LinkAbsolute(1000);
  Driver().Move(2000);
  Advance(500ms);                        // the stop: first correction, nudging starts
  EXPECT_EQ(Driver().position(), 1000);  // the start position until a nudge tick reads
  controller.position = 1990;
  Advance(500ms);  // nudge tick reads 1990 and corrects
  ASSERT_TRUE(Driver().IsMoving());
  EXPECT_EQ(Driver().position(), 1990);
}

}  // namespace
}  // namespace kavrel::testing
