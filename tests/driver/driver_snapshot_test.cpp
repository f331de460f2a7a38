// The state a Focuser publishes for readers on other threads follows every
// member call and every tick, on the virtual clock: a reader of the board
// sees the link, the move starting and the tick that ends it, with no call
// to the driver of its own.
#include <gtest/gtest.h>

#include "errors/errors.h"
#include "support/focuser_fixture.h"

namespace kavrel::testing {
namespace {

class DriverSnapshotTest : public FocuserFixture {
 protected:
  DriverSnapshot Published() { return Driver().Published().Read(); }
};

TEST_F(DriverSnapshotTest, FollowsTheLinkAMoveAndTheTickThatEndsIt) {
  Store("Max Step", "30000");
  Store("Max Increment", "2500");
  EXPECT_FALSE(Published().linked);
  LinkAbsolute(1000);
  const DriverSnapshot linked = Published();
  EXPECT_TRUE(linked.linked);
  EXPECT_TRUE(linked.absolute);
  EXPECT_FALSE(linked.moving);
  EXPECT_EQ(linked.maxStep, 30000);
  EXPECT_EQ(linked.maxIncrement, 2500);
  EXPECT_FALSE(linked.tempComp);
  EXPECT_FALSE(linked.tempCompAvailable);

  controller.pollsPerMotion = 3;
  Driver().Move(2000);
  const DriverSnapshot moving = Published();
  EXPECT_TRUE(moving.moving);
  EXPECT_GT(moving.version, linked.version);
  // What Position answers during the move, without a transaction.
  const size_t framesBefore = Frames().size();
  EXPECT_EQ(moving.position, Driver().position());
  EXPECT_EQ(Frames().size(), framesBefore);

  ASSERT_TRUE(RunUntilIdle());  // only ticks run here: they published the end
  EXPECT_FALSE(Published().moving);
  EXPECT_EQ(Driver().position(), 2000);
  EXPECT_EQ(Published().position, 2000);

  Driver().Link(false);
  EXPECT_FALSE(Published().linked);
}

TEST_F(DriverSnapshotTest, AFailedMemberStillPublishesWhatItChanged) {
  LinkAbsolute(1000);
  Driver().Move(5000);
  ASSERT_TRUE(Published().moving);
  Serial().Fail(SerialOperation::Transmit,
                DriverError(errors::kSerialFailure, errors::kSerialSource, "unplugged"));
  EXPECT_THROW(Driver().Halt(), DriverError);
  EXPECT_EQ(Published().moving, Driver().IsMoving());
}

}  // namespace
}  // namespace kavrel::testing
