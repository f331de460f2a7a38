// `kavrel indi` as indiserver runs it: INDI on standard input and output,
// everything else on standard error, the simulated controller on a pty.
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>

#include <filesystem>

#include "indi_peer.h"

namespace kavrel::e2e {
namespace {

using namespace std::chrono_literals;

class IndiEndToEnd : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (std::filesystem::temp_directory_path() / "kavrel-indi-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    m_Profile = pattern;
  }
  void TearDown() override { std::filesystem::remove_all(m_Profile); }
  std::filesystem::path m_Profile;
};

TEST_F(IndiEndToEnd, OverStandardIoAMoveAnAbortADisconnectAndTheEndOfInput) {
  IndiProcess indi({KAVREL_PROGRAM, "--profile", m_Profile.string(), "indi", "--simulate"});
  indi.Send(GetProperties());
  ASSERT_TRUE(indi.WaitFor(Is("defSwitchVector", "CONNECTION", "Idle"))) << indi.Err();
  indi.Send(Connect(true));
  ASSERT_TRUE(indi.WaitFor(Is("setSwitchVector", "CONNECTION", "Ok"))) << indi.Err();
  const auto defined = indi.WaitFor(Is("defNumberVector", "ABS_FOCUS_POSITION"));
  ASSERT_TRUE(defined) << indi.Err();
  EXPECT_EQ(FirstValue(*defined), 20000);

  indi.Send(MoveTo(20300));
  const auto busy = indi.WaitFor(Is("setNumberVector", "ABS_FOCUS_POSITION"));
  ASSERT_TRUE(busy) << indi.Err();
  EXPECT_EQ(*busy->Attribute("state"), "Busy");
  const auto done = indi.WaitFor(Ends("ABS_FOCUS_POSITION"));
  ASSERT_TRUE(done) << indi.Err();
  EXPECT_EQ(*done->Attribute("state"), "Ok");
  EXPECT_EQ(FirstValue(*done), 20300);

  // A long move (95 s at the simulator's slow speed), its position live on
  // the way, aborted while it runs: the stream is read mid-move.
  indi.Send(MoveTo(39000));
  ASSERT_TRUE(indi.WaitFor(Is("setNumberVector", "ABS_FOCUS_POSITION", "Busy")));
  const auto live = indi.WaitFor(BusyBetween("ABS_FOCUS_POSITION", 20300, 39000));
  ASSERT_TRUE(live) << indi.Err();
  indi.Send(Abort());
  const auto aborted = indi.WaitFor(Ends("ABS_FOCUS_POSITION"));
  ASSERT_TRUE(aborted) << indi.Err();
  EXPECT_EQ(*aborted->Attribute("state"), "Idle");
  EXPECT_GE(FirstValue(*aborted), FirstValue(*live));
  EXPECT_LT(FirstValue(*aborted), 39000);
  ASSERT_TRUE(indi.WaitFor(Is("setSwitchVector", "FOCUS_ABORT_MOTION", "Ok")));

  indi.Send(Connect(false));
  ASSERT_TRUE(indi.WaitFor(Is("delProperty", "ABS_FOCUS_POSITION"))) << indi.Err();
  ASSERT_TRUE(indi.WaitFor(Is("setSwitchVector", "CONNECTION", "Idle"))) << indi.Err();

  indi.CloseSending();
  EXPECT_EQ(indi.Wait(30s), 0) << indi.Err();
  EXPECT_EQ(indi.Refusals(), std::vector<std::string>{}) << "standard output carried non-INDI";
  EXPECT_NE(indi.Err().find("Simulated controller on /dev/pts/"), std::string::npos) << indi.Err();
}

TEST_F(IndiEndToEnd, EndOfInputMidMoveHaltsTheFocuserBeforeExiting) {
  IndiProcess indi(
      {KAVREL_PROGRAM, "--profile", m_Profile.string(), "--trace", "indi", "--simulate"});
  indi.Send(GetProperties());
  indi.Send(Connect(true));
  ASSERT_TRUE(indi.WaitFor(Is("setSwitchVector", "CONNECTION", "Ok"))) << indi.Err();
  indi.Send(MoveTo(39000));
  ASSERT_TRUE(indi.WaitFor(Is("setNumberVector", "ABS_FOCUS_POSITION", "Busy")));
  ASSERT_TRUE(indi.WaitForErr(":FG#", 30s)) << indi.Err();
  indi.CloseSending();
  EXPECT_EQ(indi.Wait(30s), 0) << indi.Err();
  const std::string err = indi.Err();
  EXPECT_NE(err.find(":FQ#", err.find(":FG#")), std::string::npos) << err;
}

TEST_F(IndiEndToEnd, AnswersWhatArrivedBeforeTheEndOfInput) {
  IndiProcess indi({KAVREL_PROGRAM, "--profile", m_Profile.string(), "indi"});
  indi.Send(GetProperties());
  indi.CloseSending();
  EXPECT_EQ(indi.Wait(30s), 0) << indi.Err();
  EXPECT_TRUE(indi.WaitFor(Is("defSwitchVector", "CONFIG_PROCESS"))) << indi.Err();
}

// indiserver passes the name it starts a driver under in INDIDEV.
TEST_F(IndiEndToEnd, TheDeviceNameComesFromIndidevUnlessNameIsGiven) {
  const struct {
    std::vector<std::string> environment;
    std::vector<std::string> options;
    std::string device;
  } cases[] = {
      {{"INDIDEV=Rooftop Focuser"}, {}, "Rooftop Focuser"},
      {{"INDIDEV=Rooftop Focuser"}, {"--name", "Bench"}, "Bench"},
      {{"INDIDEV="}, {}, "Kavrel"},
      {{}, {}, "Kavrel"},
  };
  for (const auto& c : cases) {
    std::vector<std::string> arguments{KAVREL_PROGRAM, "--profile", m_Profile.string(), "indi"};
    arguments.insert(arguments.end(), c.options.begin(), c.options.end());
    std::vector<std::string> environment = c.environment;
    // This test's own environment has no say in the last case.
    if (environment.empty()) environment.push_back("INDIDEV=");
    IndiProcess indi(arguments, environment);
    indi.Send(GetProperties());
    const auto connection = indi.WaitFor(Is("defSwitchVector", "CONNECTION"));
    ASSERT_TRUE(connection) << indi.Err();
    EXPECT_EQ(*connection->Attribute("device"), c.device) << c.device;
    indi.CloseSending();
    EXPECT_EQ(indi.Wait(30s), 0) << indi.Err();
  }
}

TEST_F(IndiEndToEnd, SigtermEndsItLikeTheEndOfInput) {
  IndiProcess indi({KAVREL_PROGRAM, "--profile", m_Profile.string(), "indi", "--simulate"});
  indi.Send(GetProperties());
  ASSERT_TRUE(indi.WaitFor(Is("defSwitchVector", "CONNECTION"))) << indi.Err();
  indi.Signal(SIGTERM);
  EXPECT_EQ(indi.Wait(30s), 0) << indi.Err();
}

}  // namespace
}  // namespace kavrel::e2e
