// `kavrel indi --port` as an INDI server of its own: several clients at once,
// each hearing every change of the device, a client that vanishes mid-move
// and a hostile one beside them.
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>

#include <filesystem>

#include "indi_peer.h"

namespace kavrel::e2e {
namespace {

using namespace std::chrono_literals;

class IndiServerEndToEnd : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (std::filesystem::temp_directory_path() / "kavrel-indi-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    m_Profile = pattern;
    m_Server = std::make_unique<IndiProcess>(std::vector<std::string>{
        KAVREL_PROGRAM, "--profile", m_Profile.string(), "indi", "--simulate", "--port", "0"});
    ASSERT_TRUE(m_Server->WaitForErr("INDI server for device \"Kavrel\" on 127.0.0.1:", 30s))
        << m_Server->Err();
    m_Port = m_Server->ListeningPort();
    ASSERT_NE(m_Port, 0) << m_Server->Err();
  }
  void TearDown() override {
    m_Server->Signal(SIGTERM);
    EXPECT_EQ(m_Server->Wait(30s), 0) << m_Server->Err();
    std::filesystem::remove_all(m_Profile);
  }

  std::filesystem::path m_Profile;
  std::unique_ptr<IndiProcess> m_Server;
  int m_Port = 0;
};

TEST_F(IndiServerEndToEnd, TwoClientsShareTheDeviceAMoveAnAbortAndADisconnect) {
  IndiClient first(m_Port);
  IndiClient second(m_Port);
  IndiClient hostile(m_Port);
  first.Send(GetProperties());
  second.Send(GetProperties());
  ASSERT_TRUE(first.WaitFor(Is("defSwitchVector", "CONNECTION")));
  ASSERT_TRUE(second.WaitFor(Is("defSwitchVector", "CONNECTION")));

  first.Send(Connect(true));
  ASSERT_TRUE(second.WaitFor(Is("setSwitchVector", "CONNECTION", "Ok"))) << m_Server->Err();
  ASSERT_TRUE(second.WaitFor(Is("defNumberVector", "ABS_FOCUS_POSITION")));
  hostile.Send(
      "<newNumberVector device='Kavrel' name='ABS_FOCUS_POSITION'><oneNumber name='"
      "FOCUS_ABSOLUTE_POSITION'>&boom;</oneNumber></newNumberVector><!DOCTYPE x>" +
      std::string(100000, '<'));

  // A move by the second client: both hear Busy (with the position on the
  // way), then one Ok at the target.
  second.Send(MoveTo(20400));
  for (IndiClient* client : {&first, &second}) {
    ASSERT_TRUE(client->WaitFor(Is("setNumberVector", "ABS_FOCUS_POSITION", "Busy")));
    const auto done = client->WaitFor(Ends("ABS_FOCUS_POSITION"));
    ASSERT_TRUE(done) << m_Server->Err();
    EXPECT_EQ(*done->Attribute("state"), "Ok");
    EXPECT_EQ(FirstValue(*done), 20400);
  }

  // The first client aborts the second one's long move, once both have seen
  // it under way.
  second.Send(MoveTo(39000));
  for (IndiClient* client : {&first, &second}) {
    ASSERT_TRUE(client->WaitFor(BusyBetween("ABS_FOCUS_POSITION", 20400, 39000)));
  }
  first.Send(Abort());
  for (IndiClient* client : {&first, &second}) {
    const auto aborted = client->WaitFor(Ends("ABS_FOCUS_POSITION"));
    ASSERT_TRUE(aborted) << m_Server->Err();
    EXPECT_EQ(*aborted->Attribute("state"), "Idle");
    EXPECT_LT(FirstValue(*aborted), 39000);
  }

  // The second client vanishes mid-move; the first still hears the end.
  second.Send(MoveTo(20000));
  ASSERT_TRUE(first.WaitFor(Is("setNumberVector", "ABS_FOCUS_POSITION", "Busy")));
  second.Drop();
  const auto ended = first.WaitFor(Ends("ABS_FOCUS_POSITION"));
  ASSERT_TRUE(ended) << m_Server->Err();
  EXPECT_EQ(*ended->Attribute("state"), "Ok");
  EXPECT_EQ(FirstValue(*ended), 20000);

  // A third client arriving now is told the whole state, linked properties too.
  IndiClient late(m_Port);
  late.Send(GetProperties());
  const auto position = late.WaitFor(Is("defNumberVector", "ABS_FOCUS_POSITION", "Ok"));
  ASSERT_TRUE(position);
  EXPECT_EQ(FirstValue(*position), 20000);

  first.Send(Connect(false));
  ASSERT_TRUE(late.WaitFor(Is("delProperty", "ABS_FOCUS_POSITION")));
  ASSERT_TRUE(first.WaitFor(Is("setSwitchVector", "CONNECTION", "Idle")));
  EXPECT_TRUE(first.Refusals().empty());
  EXPECT_NE(m_Server->Err().find("client 3: ignored"), std::string::npos) << m_Server->Err();
}

}  // namespace
}  // namespace kavrel::e2e
