// Timed moves on the virtual clock: pulse lengths and the backlash return.
#include <gtest/gtest.h>

#include "errors/errors.h"
#include "support/focuser_fixture.h"

namespace kavrel::testing {
namespace {

class RelativeMoves : public FocuserFixture {};

struct PulseCase {
  const char* name;
  int32_t steps;
  const char* finalDirection;
  const char* backlashEnable;
  const char* backlashSteps;
  const char* moveInSpeed;
  const char* moveOutSpeed;
  std::vector<TimedFrame> expected;
};

TEST_F(RelativeMoves, PulsesLastOneMillisecondPerStepWithTheBacklashReturn) {
  const PulseCase cases[] = {
      {.name = "outward, final Out",
       .steps = 500,
       .finalDirection = "Out",
       .backlashEnable = "True",
       .backlashSteps = "100",
       .moveInSpeed = "Slow",
       .moveOutSpeed = "Slow",
       .expected = {{0ms, ":FS#"}, {0ms, ":F+#"}, {500ms, ":FQ#"}}},
      {.name = "outward, backlash off",
       .steps = 500,
       .finalDirection = "In",
       .backlashEnable = "False",
       .backlashSteps = "100",
       .moveInSpeed = "Slow",
       .moveOutSpeed = "Slow",
       .expected = {{0ms, ":FS#"}, {0ms, ":F+#"}, {500ms, ":FQ#"}}},
      {.name = "inward, final In",
       .steps = -300,
       .finalDirection = "In",
       .backlashEnable = "True",
       .backlashSteps = "100",
       .moveInSpeed = "Medium",
       .moveOutSpeed = "Slow",
       .expected = {{0ms, ":FM#"}, {0ms, ":F-#"}, {300ms, ":FQ#"}}},
      {.name = "outward against final In",
       .steps = 500,
       .finalDirection = "In",
       .backlashEnable = "True",
       .backlashSteps = "100",
       .moveInSpeed = "Slow",
       .moveOutSpeed = "Slow",
       .expected = {{0ms, ":FS#"},
                    {0ms, ":F+#"},
                    {600ms, ":FQ#"},
                    {1600ms, ":FS#"},
                    {1600ms, ":F-#"},
                    {1700ms, ":FQ#"}}},
      {.name = "inward against final Out",
       .steps = -500,
       .finalDirection = "Out",
       .backlashEnable = "True",
       .backlashSteps = "100",
       .moveInSpeed = "Slow",
       .moveOutSpeed = "Slow",
       .expected = {{0ms, ":FS#"},
                    {0ms, ":F-#"},
                    {600ms, ":FQ#"},
                    {1600ms, ":FS#"},
                    {1600ms, ":F+#"},
                    {1700ms, ":FQ#"}}},
      // The return leg keeps the first leg's speed, unlike an absolute move.
      {.name = "return leg at the first leg's speed",
       .steps = 500,
       .finalDirection = "In",
       .backlashEnable = "True",
       .backlashSteps = "100",
       .moveInSpeed = "Slow",
       .moveOutSpeed = "Fast",
       .expected = {{0ms, ":FF#"},
                    {0ms, ":F+#"},
                    {600ms, ":FQ#"},
                    {1600ms, ":FF#"},
                    {1600ms, ":F-#"},
                    {1700ms, ":FQ#"}}},
      {.name = "inward return at the in speed",
       .steps = -500,
       .finalDirection = "Out",
       .backlashEnable = "True",
       .backlashSteps = "100",
       .moveInSpeed = "Medium",
       .moveOutSpeed = "Fast",
       .expected = {{0ms, ":FM#"},
                    {0ms, ":F-#"},
                    {600ms, ":FQ#"},
                    {1600ms, ":FM#"},
                    {1600ms, ":F+#"},
                    {1700ms, ":FQ#"}}},
  };
  for (const PulseCase& c : cases) {
    DriverHarness harness;
    harness.Store("Final Direction", c.finalDirection);
    harness.Store("Backlash Enable", c.backlashEnable);
    harness.Store("Backlash Steps", c.backlashSteps);
    harness.Store("Move In Speed", c.moveInSpeed);
    harness.Store("Move Out Speed", c.moveOutSpeed);
    harness.LinkTimed();
    const auto start = harness.Now();
    harness.Driver().Move(c.steps);
    ASSERT_TRUE(harness.RunUntilIdle()) << c.name;
    EXPECT_EQ(harness.TimedFrames(start), c.expected) << c.name;
  }
}

TEST_F(RelativeMoves, IsMovingHoldsFromMoveToTheLastStopThroughThePause) {
  Store("Backlash Enable", "True");
  Store("Backlash Steps", "100");
  LinkTimed();
  Driver().Move(500);
  int stoppedAt = -1;
  for (int millisecond = 1; millisecond <= 3000; ++millisecond) {
    Advance(1ms);
    const bool moving = Driver().IsMoving();
    if (moving) {
      EXPECT_EQ(stoppedAt, -1) << "moving again at " << millisecond;
    }
    if (!moving && stoppedAt == -1) stoppedAt = millisecond;
  }
  EXPECT_EQ(stoppedAt, 1700);  // the last FQ goes out at 1700 ms
}

TEST_F(RelativeMoves, CountsBeyondMaxIncrementAreRefusedAndZeroDoesNothing) {
  Store("Max Increment", "1000");
  LinkTimed();
  for (int32_t steps : {1001, -1001, INT32_MIN, INT32_MAX}) {
    ExpectDriverError([&] { Driver().Move(steps); }, errors::kIncrementOutOfRange,
                      "Kavrel Focuser Driver",
                      "The focuser move position magnitude is greater than MaxIncrement.");
  }
  Driver().Move(0);
  EXPECT_TRUE(Frames().empty());
  EXPECT_FALSE(Driver().IsMoving());
  for (int32_t steps : {1000, -1000}) {
    Driver().Move(steps);
    ASSERT_TRUE(RunUntilIdle());
  }
  EXPECT_EQ(Frames(), (std::vector<std::string>{":FS#", ":F+#", ":FQ#", ":FS#", ":F-#", ":FQ#"}));
}

TEST_F(RelativeMoves, PositionIsNotOfferedEvenDuringAMove) {
  LinkTimed();
  ExpectDriverError([&] { Driver().position(); }, errors::kNotImplemented, "Kavrel Focuser Driver",
                    "Property Position is not implemented in this driver.");
  Driver().Move(100);
  EXPECT_THROW(Driver().position(), DriverError);
  EXPECT_TRUE(Frames() == (std::vector<std::string>{":FS#", ":F+#"}));
}

TEST_F(RelativeMoves, AnUnlinkedDriverIgnoresEveryCount) {
  LinkTimed();
  Driver().Link(false);
  Serial().ClearLog();
  for (int32_t steps : {0, 5, 20000, -20000}) EXPECT_NO_THROW(Driver().Move(steps));
  EXPECT_TRUE(Serial().Events().empty());
}

TEST_F(RelativeMoves, AMoveDuringAFirstLegTakesOverTheOwedReturn) {
  Store("Backlash Enable", "True");
  Store("Backlash Steps", "100");
  LinkTimed();
  const auto start = Now();
  Driver().Move(500);  // first leg 600 ms, return owed, outward
  Advance(100ms);
  Driver().Move(-200);  // inward, final In: no backlash of its own; no FQ in between
  ASSERT_TRUE(RunUntilIdle());
  const std::vector<TimedFrame> expected = {
      {0ms, ":FS#"},    {0ms, ":F+#"},    {100ms, ":FS#"},
      {100ms, ":F-#"},  {300ms, ":FQ#"},  // the new pulse ends and is taken for the first leg
      {1300ms, ":FS#"}, {1300ms, ":F-#"}, {1400ms, ":FQ#"},  // return as owed: outward first leg
  };
  EXPECT_EQ(TimedFrames(start), expected);
}

TEST_F(RelativeMoves, UnlinkingDuringAPulseStopsTheMotorBeforeThePortCloses) {
  for (bool duringPause : {false, true}) {
    DriverHarness harness;
    harness.Store("Backlash Enable", "True");
    harness.Store("Backlash Steps", "100");
    harness.LinkTimed();
    harness.Driver().Move(500);
    harness.Advance(duringPause ? 700ms : 200ms);
    harness.Serial().ClearLog();
    harness.Driver().Link(false);
    std::vector<SerialOperation> operations;
    for (const SerialEvent& event : harness.Serial().Events())
      operations.push_back(event.operation);
    EXPECT_EQ(operations,
              (std::vector<SerialOperation>{SerialOperation::Clear, SerialOperation::Transmit,
                                            SerialOperation::Clear, SerialOperation::Close}));
    EXPECT_EQ(harness.Frames(), std::vector<std::string>{":FQ#"});
    EXPECT_FALSE(harness.Driver().IsMoving());
    harness.Advance(5s);  // no second leg, no tick over the closed port
    EXPECT_EQ(harness.Frames(), std::vector<std::string>{":FQ#"});
    EXPECT_TRUE(harness.services.apartment.Errors().empty());
  }
}

TEST_F(RelativeMoves, DestroyingTheDriverDuringAPulseStopsTheMotor) {
  LinkTimed();
  Driver().Move(5000);
  const auto log = Serial().SharedEvents();
  log->clear();
  focuser.reset();
  std::vector<std::string> frames;
  for (const SerialEvent& event : *log) {
    if (event.operation == SerialOperation::Transmit) frames.push_back(event.text);
  }
  EXPECT_EQ(frames, std::vector<std::string>{":FQ#"});
}

TEST_F(RelativeMoves, AFailedStopIsReportedAfterThePortClosed) {
  LinkTimed();
  Driver().Move(5000);
  Serial().Fail(SerialOperation::Transmit, InjectedSerialFailure("transmit"));
  EXPECT_THROW(Driver().Link(false), DriverError);
  EXPECT_FALSE(Driver().Link());
  EXPECT_FALSE(Serial().Connected());
}

TEST_F(RelativeMoves, AFailingStopKeepsThePulsePhase) {
  LinkTimed();
  Driver().Move(100);
  Serial().Fail(SerialOperation::Transmit, InjectedSerialFailure("transmit"));
  Advance(100ms);
  EXPECT_EQ(services.apartment.Errors().size(), 1u);
  EXPECT_TRUE(Driver().IsMoving());
  Advance(100ms);  // the pulse timer fires again and the stop goes out
  EXPECT_FALSE(Driver().IsMoving());
  EXPECT_EQ(Frames().back(), ":FQ#");
}

}  // namespace
}  // namespace kavrel::testing
