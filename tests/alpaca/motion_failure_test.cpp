// A failure during a motion tick reaches the clients: each client connected
// at the time hears it once, on its next device member. A vanished serial
// device unlinks the driver, so Connected reads False, and a new connection
// links again.
#include <gtest/gtest.h>

#include "device_fixture.h"
#include "errors/errors.h"

namespace kavrel::alpaca {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;
using testing::SerialOperation;

constexpr ClientKey kImaging = 11;
constexpr ClientKey kPage = 22;

class MotionFailureTest : public DeviceFixture {
 protected:
  void SetUp() override {
    controller.pollsPerMotion = 100;  // still moving when the controller fails
    ASSERT_EQ(SetConnected(kImaging, true)["ErrorNumber"], 0);
    ASSERT_EQ(SetConnected(kPage, true)["ErrorNumber"], 0);
    ASSERT_EQ(Call("PUT", "move", kImaging, {{"Position", "2000"}})["ErrorNumber"], 0);
    Serial().ClearLog();
  }
  static DriverError Timeout() {
    return DriverError(errors::kSerialTimeout, errors::kSerialSource,
                       "No reply from serial port /dev/scripted within 10 seconds.");
  }
};

TEST_F(MotionFailureTest, ASilentControllerIsHeardOnceByEveryConnectedClient) {
  Serial().Fail(SerialOperation::Receive, Timeout());
  Advance(500ms);  // the poll's receive fails
  ASSERT_EQ(Serial().Frames(), (std::vector<std::string>{":GI#"}));

  for (ClientKey client : {kImaging, kPage}) {
    SCOPED_TRACE(client);
    const json failed = Get("ismoving", client);
    EXPECT_EQ(failed["ErrorNumber"], 0x501);
    EXPECT_EQ(failed["ErrorMessage"], "No reply from serial port /dev/scripted within 10 seconds.");
    EXPECT_EQ(Get("ismoving", client)["ErrorNumber"], 0);  // once
  }
  // A timeout is no lost port: both stay connected and the motion polls on.
  EXPECT_TRUE(ConnectedFor(kImaging));
  EXPECT_TRUE(ConnectedFor(kPage));
  EXPECT_EQ(Get("ismoving", kImaging)["Value"], true);
  Advance(500ms);
  EXPECT_EQ(Serial().Frames(), (std::vector<std::string>{":GI#", ":GI#"}));
}

TEST_F(MotionFailureTest, AClientThatConnectsLaterHearsNothingOfAnEarlierFailure) {
  Serial().Fail(SerialOperation::Receive, Timeout());
  Advance(500ms);
  ASSERT_EQ(SetConnected(33, true)["ErrorNumber"], 0);
  EXPECT_EQ(Get("ismoving", 33)["ErrorNumber"], 0);
  EXPECT_EQ(Get("ismoving", kAnonymous)["ErrorNumber"], 0);
}

TEST_F(MotionFailureTest, HaltGoesThroughAndLeavesTheFailureToBeHeard) {
  Serial().Fail(SerialOperation::Receive, Timeout());
  Advance(500ms);
  EXPECT_EQ(Call("PUT", "halt", kImaging)["ErrorNumber"], 0);
  EXPECT_EQ(Serial().Frames().back(), ":FQ#");
  EXPECT_EQ(Get("position", kImaging)["ErrorNumber"], 0x501);
}

TEST_F(MotionFailureTest, AVanishedPortUnlinksAndAConnectionLinksAgain) {
  Serial().Vanish();
  Advance(500ms);
  for (ClientKey client : {kImaging, kPage}) {
    SCOPED_TRACE(client);
    EXPECT_FALSE(ConnectedFor(client));
    const json failed = Get("position", client);
    EXPECT_EQ(failed["ErrorNumber"], 0x500);
    EXPECT_EQ(failed["ErrorMessage"], "Serial port /dev/scripted was disconnected (hang-up).");
    EXPECT_EQ(Get("position", client)["ErrorNumber"], 0x407);
  }
  EXPECT_FALSE(Driver().Link());
  // The unlink ends the motion: no tick keeps polling a closed port.
  Advance(2s);
  EXPECT_FALSE(Driver().IsMoving());

  // Plugged in again: one client's Connected=True links the driver anew.
  Serial().Vanish(false);
  const int opensBefore = Opens();
  ASSERT_EQ(SetConnected(kPage, true)["ErrorNumber"], 0);
  EXPECT_EQ(Opens(), opensBefore + 1);
  EXPECT_TRUE(ConnectedFor(kPage));
  EXPECT_FALSE(ConnectedFor(kImaging));
  EXPECT_EQ(Get("position", kPage)["ErrorNumber"], 0);
}

TEST_F(MotionFailureTest, APortThatVanishesUnderAMemberCallUnlinksToo) {
  ASSERT_TRUE(RunUntilIdle());
  Serial().Vanish();
  const json failed = Get("position", kPage);
  EXPECT_EQ(failed["ErrorNumber"], 0x500);
  EXPECT_EQ(failed["ErrorMessage"], "Serial port /dev/scripted was disconnected (hang-up).");
  EXPECT_FALSE(ConnectedFor(kPage));
  EXPECT_FALSE(ConnectedFor(kImaging));
  // Connected=True while the device is still gone fails with the open's error.
  const json relink = SetConnected(kImaging, true);
  EXPECT_EQ(relink["ErrorNumber"], 0x500);
  EXPECT_EQ(relink["ErrorMessage"],
            "Cannot open serial port /dev/scripted: No such file or directory.");
  EXPECT_FALSE(ConnectedFor(kImaging));
}

}  // namespace
}  // namespace kavrel::alpaca
