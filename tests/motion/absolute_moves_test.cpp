// Absolute moves on the virtual clock: wire traces with their times.
#include <gtest/gtest.h>

#include "errors/errors.h"
#include "support/focuser_fixture.h"

namespace kavrel::testing {
namespace {

class AbsoluteMoves : public FocuserFixture {};

TEST_F(AbsoluteMoves, TheRoadOfOneMoveWithBacklash) {
  Store("Final Direction", "In");
  Store("Backlash Enable", "True");
  Store("Backlash Steps", "20");
  controller.pollsPerMotion = 2;
  LinkAbsolute(1000);
  const auto start = Now();
  Driver().Move(2000);
  EXPECT_TRUE(Driver().IsMoving());
  ASSERT_TRUE(RunUntilIdle());
  const std::vector<TimedFrame> expected = {
      {0ms, ":GP#"},    {0ms, ":FS#"},        {0ms, ":FS#"},    {0ms, ":SN07E4#"},
      {0ms, ":FG#"},    {500ms, ":GI#"},      {1000ms, ":GI#"}, {1500ms, ":GI#"},  // "00"
      {2500ms, ":FS#"}, {2500ms, ":SN07D0#"}, {2500ms, ":FG#"},  // after the pause
      {3000ms, ":GI#"}, {3500ms, ":GI#"},     {4000ms, ":GI#"},
  };
  EXPECT_EQ(TimedFrames(start), expected);
  Serial().ClearLog();
  EXPECT_EQ(Driver().position(), 2000);
  EXPECT_EQ(Frames(), std::vector<std::string>{":GP#"});
}

struct MoveCase {
  const char* name;
  int32_t from;
  int32_t to;
  const char* finalDirection;
  const char* backlashEnable;
  const char* backlashSteps;
  std::vector<std::string> started;  // frames sent by Move itself
};

TEST_F(AbsoluteMoves, PlainAndCompensatedStartsSendTheirSpeedsAndTargets) {
  const MoveCase cases[] = {
      {"inward with final In is plain",
       2000,
       1000,
       "In",
       "True",
       "20",
       {":GP#", ":FS#", ":SN03E8#", ":FG#"}},
      {"backlash of zero steps is plain",
       1000,
       2000,
       "In",
       "True",
       "0",
       {":GP#", ":FS#", ":SN07D0#", ":FG#"}},
      {"backlash disabled is plain",
       1000,
       2000,
       "In",
       "False",
       "20",
       {":GP#", ":FS#", ":SN07D0#", ":FG#"}},
      {"overshoot below zero has eight digits",
       100,
       10,
       "Out",
       "True",
       "20",
       {":GP#", ":FS#", ":FS#", ":SNFFFFFFF6#", ":FG#"}},
      {"outward with final Out is plain",
       100,
       200,
       "Out",
       "True",
       "20",
       {":GP#", ":FS#", ":SN00C8#", ":FG#"}},
      {"the largest target a Max Step may give",
       0,
       65535,
       "In",
       "False",
       "0",
       {":GP#", ":FS#", ":SNFFFF#", ":FG#"}},
  };
  for (const MoveCase& c : cases) {
    DriverHarness harness;
    harness.Store("Final Direction", c.finalDirection);
    harness.Store("Backlash Enable", c.backlashEnable);
    harness.Store("Backlash Steps", c.backlashSteps);
    harness.Store("Max Step", "65535");
    harness.LinkAbsolute(c.from);
    harness.Driver().Move(c.to);
    EXPECT_EQ(harness.Frames(), c.started) << c.name;
    EXPECT_TRUE(harness.Driver().IsMoving()) << c.name;
  }
}

TEST_F(AbsoluteMoves, SpeedsFollowTheDirectionOfEachLeg) {
  Store("Move In Speed", "Medium");
  Store("Move Out Speed", "Fast");
  Store("Backlash Enable", "True");
  Store("Backlash Steps", "20");
  controller.pollsPerMotion = 0;
  LinkAbsolute(1000);
  Driver().Move(2000);  // outward against final In: out, out, then in
  ASSERT_TRUE(RunUntilIdle());
  std::vector<std::string> speeds;
  for (const std::string& frame : Frames()) {
    if (frame == ":FS#" || frame == ":FM#" || frame == ":FF#") speeds.push_back(frame);
  }
  EXPECT_EQ(speeds, (std::vector<std::string>{":FF#", ":FF#", ":FM#"}));
}

TEST_F(AbsoluteMoves, TargetsOutsideZeroToMaxStepAreRefusedBeforeAnythingIsSent) {
  Store("Max Step", "5000");
  LinkAbsolute(1000);
  for (int32_t target : {-1, 5001, INT32_MIN, INT32_MAX}) {
    ExpectDriverError([&] { Driver().Move(target); }, errors::kPositionOutOfRange,
                      "Kavrel Focuser Driver",
                      "The focuser move position is invalid (<0 or >MaxStep).");
  }
  EXPECT_TRUE(Frames().empty());
  for (int32_t target : {0, 5000}) {
    EXPECT_NO_THROW(Driver().Move(target));
    Driver().Halt();
  }
}

TEST_F(AbsoluteMoves, AnUnlinkedDriverIgnoresEveryTarget) {
  LinkAbsolute(1000);
  Driver().Link(false);
  Serial().ClearLog();
  for (int32_t target : {-1, 0, 2000, INT32_MAX}) EXPECT_NO_THROW(Driver().Move(target));
  EXPECT_TRUE(Serial().Events().empty());
  EXPECT_FALSE(Driver().IsMoving());
}

TEST_F(AbsoluteMoves, AMoveToThePresentPositionOnlyAsksWhereItIs) {
  LinkAbsolute(1500);
  Driver().Move(1500);
  EXPECT_EQ(Frames(), std::vector<std::string>{":GP#"});
  EXPECT_FALSE(Driver().IsMoving());
}

TEST_F(AbsoluteMoves, PositionDuringMotionIsTheStartAndNoTrafficIsAdded) {
  controller.pollsPerMotion = 3;
  LinkAbsolute(1000);
  Driver().Move(3000);
  Serial().ClearLog();
  for (int poll = 0; poll < 3; ++poll) {
    EXPECT_EQ(Driver().position(), 1000);
    Advance(500ms);
  }
  EXPECT_EQ(Frames(), (std::vector<std::string>{":GI#", ":GI#", ":GI#"}));
  ASSERT_TRUE(RunUntilIdle());
  EXPECT_EQ(Driver().position(), 3000);
}

TEST_F(AbsoluteMoves, AnUnreadablePositionReplyFailsPositionAndKeepsTheStoredValue) {
  LinkAbsolute(1000);
  Serial().SetResponder(ReplyTable({{":GP#", "!!#"}}));
  const DriverError error = CaughtDriverError([&] { Driver().position(); });
  EXPECT_EQ(error.Number(), errors::kUnreadableReply);
  EXPECT_EQ(error.Source(), errors::kProtocolSource);
  EXPECT_EQ(error.Description(),
            "The controller answered GP with \"!!\", which is not a hexadecimal number.");
  Serial().SetResponder(ReplyTable({{":GP#", "#"}}));
  EXPECT_THROW(Driver().position(), DriverError);  // an empty reply is no position either
  Serial().SetResponder(ReplyTable({{":GP#", "07D0#"}}));
  EXPECT_EQ(Driver().position(), 2000);
}

TEST_F(AbsoluteMoves, IsMovingHasNoGapThroughThePauseAndTheNudges) {
  Store("Backlash Enable", "True");
  Store("Backlash Steps", "20");
  Store("Nudge Enable", "True");
  Store("Nudge Max Trys", "3");
  controller.pollsPerMotion = 1;
  LinkAbsolute(1000);
  Driver().Move(2000);
  int changes = 0;
  bool moving = true;
  for (int millisecond = 0; millisecond < 20000; ++millisecond) {
    Advance(1ms);
    if (Driver().IsMoving() != moving) {
      moving = !moving;
      ++changes;
    }
  }
  EXPECT_EQ(changes, 1);  // one change only: the end
  EXPECT_FALSE(moving);
}

TEST_F(AbsoluteMoves, AFailingPollLeavesThePhaseAndReportsTheError) {
  controller.pollsPerMotion = 0;
  LinkAbsolute(1000);
  Driver().Move(2000);
  Serial().Fail(SerialOperation::Receive, InjectedSerialFailure("receive"));
  Advance(500ms);
  ASSERT_EQ(services.apartment.Errors().size(), 1u);
  EXPECT_EQ(services.apartment.Errors()[0].Description(), "Injected serial failure: receive");
  EXPECT_TRUE(Driver().IsMoving());
  Advance(500ms);
  EXPECT_FALSE(Driver().IsMoving());
}

// A backlash that could carry the overshoot beyond 32 bits is refused by
// the link before any move can compute it.
TEST_F(AbsoluteMoves, ABacklashBeyondItsRangeNeverReachesAMove) {
  Store("Backlash Enable", "True");
  Store("Backlash Steps", "2147483647");
  const DriverError error = CaughtDriverError([&] { LinkAbsolute(1000); });
  EXPECT_EQ(error.Number(), errors::kNotLinked);
  EXPECT_NE(error.Headline().find("\"Backlash Steps\" holds 2147483647"), std::string::npos)
      << error.Headline();
  Driver().Move(2000);  // unlinked: returns silently
  for (const std::string& frame : Frames()) EXPECT_NE(frame.rfind(":SN", 0), 0u) << frame;
  EXPECT_FALSE(Driver().IsMoving());
}

TEST_F(AbsoluteMoves, UnlinkingLeavesThePollRunningUntilItsNextTickEndsIt) {
  controller.pollsPerMotion = 5;
  LinkAbsolute(1000);
  Driver().Move(2000);
  Driver().Link(false);
  EXPECT_TRUE(Driver().IsMoving());
  Serial().ClearLog();
  Advance(500ms);
  EXPECT_FALSE(Driver().IsMoving());
  EXPECT_TRUE(Serial().Events().empty());  // nothing tried over the closed port
  EXPECT_TRUE(services.apartment.Errors().empty());
  // The position is still asked for over the closed port, as a client would see.
  EXPECT_THROW(Driver().position(), DriverError);
}

// Move during motion: the stored start position decides, and a second leg
// still owed is carried over to the new target.
TEST_F(AbsoluteMoves, AMoveDuringABacklashFirstLegCarriesTheSecondLegOver) {
  Store("Backlash Enable", "True");
  Store("Backlash Steps", "20");
  controller.pollsPerMotion = 4;
  LinkAbsolute(1000);
  Driver().Move(2000);  // first leg to 2020, second leg owed
  Advance(500ms);
  Serial().ClearLog();
  Driver().Move(500);  // inward from the stored 1000: plain, no GP during motion
  EXPECT_EQ(Frames(), (std::vector<std::string>{":FS#", ":SN01F4#", ":FG#"}));
  ASSERT_TRUE(RunUntilIdle());
  // The stop of the new move is taken for the end of a first leg: after the
  // pause, a second leg drives to the new target.
  std::vector<std::string> targets;
  for (const std::string& frame : Frames()) {
    if (frame.rfind(":SN", 0) == 0) targets.push_back(frame);
  }
  EXPECT_EQ(targets, (std::vector<std::string>{":SN01F4#", ":SN01F4#"}));
}

}  // namespace
}  // namespace kavrel::testing
