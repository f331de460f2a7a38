// The command transaction seen through the driver's members: framing, the
// reply value, and the buffer rule that lets a tick's first command keep what
// is waiting in the receive buffer.
#include <gtest/gtest.h>

#include "support/focuser_fixture.h"

namespace kavrel::testing {
namespace {

class Transaction : public FocuserFixture {};

TEST_F(Transaction, EveryCommandOutsideATickClearsTheBuffersFirst) {
  LinkAbsolute();
  Driver().Move(2000);
  // Clear, Transmit pairs for GP, FS, SN, FG.
  std::vector<SerialOperation> operations;
  for (const SerialEvent& event : Serial().Events()) {
    if (event.operation == SerialOperation::Clear || event.operation == SerialOperation::Transmit) {
      operations.push_back(event.operation);
    }
  }
  ASSERT_EQ(operations.size(), 8u);
  for (size_t index = 0; index < operations.size(); index += 2) {
    EXPECT_EQ(operations[index], SerialOperation::Clear);
    EXPECT_EQ(operations[index + 1], SerialOperation::Transmit);
  }
}

TEST_F(Transaction, ATicksFirstCommandKeepsTheBuffersAndOnlyThatOne) {
  controller.pollsPerMotion = 0;
  Store("Nudge Enable", "True");
  Store("Nudge Max Trys", "2");
  controller.reachesTarget = false;  // so the nudge tick reads GP and corrects
  LinkAbsolute();
  Driver().Move(2000);
  Serial().ClearLog();
  ASSERT_TRUE(RunUntilIdle());
  // Each tick: GI without clearing; every later command of the tick clears.
  std::vector<std::pair<std::string, bool>> framesWithClearing;
  bool cleared = false;
  for (const SerialEvent& event : Serial().Events()) {
    if (event.operation == SerialOperation::Clear) cleared = true;
    if (event.operation == SerialOperation::Transmit) {
      framesWithClearing.emplace_back(event.text, cleared);
      cleared = false;
    }
  }
  const std::vector<std::pair<std::string, bool>> expected = {
      {":GI#", false}, {":FN#", true},                  // stop seen, first correction
      {":GI#", false}, {":GP#", true}, {":FN#", true},  // out of range: second correction
      {":GI#", false},                                  // attempts used up
  };
  EXPECT_EQ(framesWithClearing, expected);
}

TEST_F(Transaction, AnUnreadAnswerIsReadByATicksFirstQuery) {
  controller.pollsPerMotion = 0;
  LinkAbsolute();
  Driver().Move(2000);
  // Stray bytes after the go command stay in the buffer: the poll reads them,
  // takes them for "still moving", and the next poll clears nothing again.
  Serial().Deliver("7#");
  Advance(500ms);
  EXPECT_TRUE(Driver().IsMoving());
  Advance(500ms);
  EXPECT_FALSE(Driver().IsMoving());
}

TEST_F(Transaction, ReplyValueDropsTheTerminatorAndAnEmptyReplyIsEmpty) {
  controller.modeReply = "";  // raw reply "#": value "", which means absolute positioning
  controller.position = 4000;
  Driver().Link(true);
  EXPECT_TRUE(Driver().Absolute());
  EXPECT_EQ(Driver().position(), 4000);
}

TEST_F(Transaction, AFailedReadReachesTheCallerAndLeavesKeepBuffersOff) {
  LinkAbsolute();
  Serial().Fail(SerialOperation::Receive, InjectedSerialFailure("receive"));
  const DriverError error = CaughtDriverError([&] { Driver().position(); });
  EXPECT_EQ(error.Description(), "Injected serial failure: receive");
  Serial().ClearLog();
  Driver().position();
  EXPECT_EQ(Serial().Events().front().operation, SerialOperation::Clear);
}

}  // namespace
}  // namespace kavrel::testing
