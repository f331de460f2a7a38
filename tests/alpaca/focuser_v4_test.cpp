// The Focuser interface version 4 members as an Alpaca client sees them:
// Connect and Disconnect return at once and run on the driver's thread with
// Connecting True meanwhile; DeviceState is one list of Name/Value pairs.
#include <gtest/gtest.h>

#include <regex>

#include "alpaca/api/device_state.h"
#include "device_fixture.h"
#include "errors/errors.h"

namespace kavrel::alpaca {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;

constexpr ClientKey kClient = 5;

class FocuserV4Test : public DeviceFixture {};

std::vector<std::string> Names(const json& state) {
  std::vector<std::string> names;
  for (const json& item : state) {
    EXPECT_EQ(item.size(), 2u) << item.dump();
    names.push_back(item["Name"]);
  }
  return names;
}

TEST_F(FocuserV4Test, InterfaceVersionIsFour) {
  EXPECT_EQ(Get("interfaceversion", kClient)["Value"], 4);
}

TEST_F(FocuserV4Test, ConnectReturnsAtOnceAndConnectingHoldsUntilTheLinkHasRun) {
  const json reply = Call("PUT", "connect", kClient);
  EXPECT_EQ(reply["ErrorNumber"], 0);
  EXPECT_FALSE(reply.contains("Value"));  // a method without a result
  // The link has not run yet: it is queued on the driver's thread.
  EXPECT_TRUE(Frames().empty());
  EXPECT_EQ(Get("connecting", kClient)["Value"], true);
  EXPECT_EQ(Get("connected", kClient)["Value"], false);
  // Another client is not the one connecting.
  EXPECT_EQ(Get("connecting", 6)["Value"], false);

  services.apartment.RunPosted();
  EXPECT_EQ(Get("connecting", kClient)["Value"], false);
  EXPECT_EQ(Get("connected", kClient)["Value"], true);
  EXPECT_EQ(Frames().front(), ":GM#");

  EXPECT_EQ(Call("PUT", "disconnect", kClient)["ErrorNumber"], 0);
  EXPECT_EQ(Get("connecting", kClient)["Value"], true);
  EXPECT_TRUE(Driver().Link());
  services.apartment.RunPosted();
  EXPECT_EQ(Get("connecting", kClient)["Value"], false);
  EXPECT_EQ(Get("connected", kClient)["Value"], false);
  EXPECT_FALSE(Driver().Link());
}

TEST_F(FocuserV4Test, AFailedConnectIsReportedOnceByConnecting) {
  Serial().Fail(testing::SerialOperation::Open, testing::InjectedSerialFailure("no such port"));
  EXPECT_EQ(Call("PUT", "connect", kClient)["ErrorNumber"], 0);
  services.apartment.RunPosted();
  const json failed = Get("connecting", kClient);
  EXPECT_EQ(failed["ErrorNumber"], 0x500);
  EXPECT_EQ(failed["ErrorMessage"], "Injected serial failure: no such port");
  const json after = Get("connecting", kClient);
  EXPECT_EQ(after["ErrorNumber"], 0);
  EXPECT_EQ(after["Value"], false);
  EXPECT_EQ(Get("connected", kClient)["Value"], false);
}

TEST_F(FocuserV4Test, ConnectionMembersTakeOnlyTheirMethods) {
  const struct {
    HttpMethod method;
    const char* member;
  } wrong[] = {{HttpMethod::Get, "connect"},
               {HttpMethod::Get, "disconnect"},
               {HttpMethod::Put, "connecting"},
               {HttpMethod::Put, "devicestate"}};
  for (const auto& c : wrong) {
    EXPECT_EQ(Handle(c.method, c.member).status, 405) << c.member;
  }
}

TEST_F(FocuserV4Test, DeviceStateNeedsAConnection) {
  const json reply = Get("devicestate", kClient);
  EXPECT_EQ(reply["ErrorNumber"], 0x407);
  EXPECT_TRUE(Frames().empty());
}

TEST_F(FocuserV4Test, DeviceStateOfAnAbsoluteFocuserListsIsMovingPositionAndTimeStamp) {
  controller.position = 1234;
  ASSERT_EQ(SetConnected(kClient, true)["ErrorNumber"], 0);
  json state = Get("devicestate", kClient)["Value"];
  ASSERT_TRUE(state.is_array());
  EXPECT_EQ(Names(state), (std::vector<std::string>{"IsMoving", "Position", "TimeStamp"}));
  EXPECT_EQ(state[0]["Value"], false);
  EXPECT_EQ(state[1]["Value"], 1234);
  EXPECT_TRUE(std::regex_match(state[2]["Value"].get<std::string>(),
                               std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{7}Z)")))
      << state[2]["Value"];

  ASSERT_EQ(Call("PUT", "move", kClient, {{"Position", "2000"}})["ErrorNumber"], 0);
  state = Get("devicestate", kClient)["Value"];
  EXPECT_EQ(state[0]["Value"], true);
  EXPECT_EQ(state[1]["Value"], 1234);  // the stored value: no traffic during motion
  ASSERT_TRUE(RunUntilIdle());
  EXPECT_EQ(Get("devicestate", kClient)["Value"][1]["Value"], 2000);
}

TEST_F(FocuserV4Test, DeviceStateOfATimedFocuserHasNoPosition) {
  controller.modeReply = "00";
  ASSERT_EQ(SetConnected(kClient, true)["ErrorNumber"], 0);
  ASSERT_EQ(Call("PUT", "move", kClient, {{"Position", "300"}})["ErrorNumber"], 0);
  const json state = Get("devicestate", kClient)["Value"];
  EXPECT_EQ(Names(state), (std::vector<std::string>{"IsMoving", "TimeStamp"}));
  EXPECT_EQ(state[0]["Value"], true);
}

TEST_F(FocuserV4Test, AValueDeviceStateCannotReadIsLeftOutAndHeardOnceLater) {
  ASSERT_EQ(SetConnected(kClient, true)["ErrorNumber"], 0);
  Serial().Fail(testing::SerialOperation::Receive,
                DriverError(errors::kSerialTimeout, errors::kSerialSource, "No reply."));
  const json reply = Get("devicestate", kClient);
  EXPECT_EQ(reply["ErrorNumber"], 0);
  EXPECT_EQ(Names(reply["Value"]), (std::vector<std::string>{"IsMoving", "TimeStamp"}));
  EXPECT_EQ(Get("ismoving", kClient)["ErrorMessage"], "No reply.");
  EXPECT_EQ(Get("ismoving", kClient)["ErrorNumber"], 0);
}

TEST(DeviceStateTimeStamp, IsUtcInTicksOfAHundredNanoseconds) {
  using std::chrono::system_clock;
  using namespace std::chrono;
  const struct {
    system_clock::duration sinceEpoch;
    const char* text;
  } cases[] = {
      {duration_cast<system_clock::duration>(0ms), "1970-01-01T00:00:00.0000000Z"},
      {duration_cast<system_clock::duration>(1'798'146'187'250ms), "2026-12-24T21:03:07.2500000Z"},
      {duration_cast<system_clock::duration>(951'782'400'999ms + 999us),
       "2000-02-29T00:00:00.9999990Z"},
      {duration_cast<system_clock::duration>(-1s + 100us), "1969-12-31T23:59:59.0001000Z"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(IsoTimeStamp(system_clock::time_point(c.sinceEpoch)), c.text);
  }
}

}  // namespace
}  // namespace kavrel::alpaca
