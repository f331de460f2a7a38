// The INDI device in front of a controller that falls silent, with the driver
// on a real apartment thread and the device on a thread of its own, as
// `kavrel indi` runs them. The deadlines of the device's calls go by a manual
// clock, so they pass when the test advances it: no test waits real seconds,
// and none asserts a duration of real time. The silent controller holds a
// receive until the test lets its timeout expire.
#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "devices_thread.h"
#include "driver/hosted_focuser.h"
#include "heard_transport.h"
#include "indi/client_streams.h"
#include "indi/driver_calls.h"
#include "indi/focuser_device.h"
#include "indi/stream_reader.h"
#include "indi_harness.h"
#include "platform/testing/held_serial.h"
#include "platform/testing/manual_wait_clock.h"
#include "support/focuser_fixture.h"
#include "support/threaded_services.h"

namespace kavrel::indi::testing {
namespace {

using kavrel::testing::HeldSerial;
using kavrel::testing::ThreadedServices;
using Lines = std::vector<std::string>;

class SilentControllerTest : public ::testing::Test {
 protected:
  SilentControllerTest() {
    m_Services = std::make_unique<ThreadedServices>(
        [this](const std::string& frame) { return m_Controller.Answer(frame); });
    m_Serial = &m_Services->Held();
    m_Focuser = std::make_unique<HostedFocuser>(*m_Services, LivePosition());
    m_Calls = std::make_unique<DriverCalls>(m_Focuser->Queue(), m_Focuser->Object(),
                                            m_DeviceThread.Caller(), m_Clock);
    m_Streams = std::make_unique<ClientStreams>(m_Transport);
    DeviceOptions options;
    options.info.version = "1.0.0";
    options.port = ResolvedDevice{"COM1", "the COM Port setting"};
    options.settings = settings::SettingTexts{};
    m_Device = std::make_unique<FocuserDevice>(
        options, *m_Calls, *m_Services, *m_Streams,
        [] { return std::chrono::system_clock::time_point(std::chrono::seconds(1798236000)); },
        [](const std::string&) {});
    m_Streams->Attach(*m_Device);
    m_DeviceThread.Start();
    OnDevice([this] {
      m_Device->Start();
      // Both clients ask for every property first, as clients do.
      for (ClientId client : {1, 2}) {
        m_Streams->Opened(client);
        m_Streams->Received(client, "<getProperties version='1.7'/>");
      }
    });
  }
  ~SilentControllerTest() override {
    m_Serial->Silence(false);
    m_Serial->ExpireReceives();
    m_DeviceThread.Stop();
    m_Device.reset();
    m_Streams.reset();
    m_Calls.reset();
    m_Focuser.reset();
  }

  // Runs `work` on the device's thread and returns once it has run, with
  // everything the device's thread had before it.
  void OnDevice(const std::function<void()>& work) { m_DeviceThread.Run(work); }
  // Waits until `client` has heard a line that starts with `start`, then
  // until the device has finished what it was doing: the other clients
  // have heard it too.
  bool AwaitHeard(ClientId client, const std::string& start) {
    const bool heard = m_Transport.WaitFor(client, start);
    OnDevice([] {});
    return heard;
  }
  void Send(ClientId client, const std::string& xml) {
    OnDevice([this, client, xml] { m_Streams->Received(client, xml); });
  }
  void Connect() {
    Send(1, ConnectRequest());
    ASSERT_TRUE(AwaitHeard(1, "setSwitchVector CONNECTION Ok")) << Dump(1);
    ASSERT_TRUE(AwaitHeard(1, "defSwitchVector FOCUS_ABORT_MOTION")) << Dump(1);
    m_FramesBefore = m_Serial->Frames().size();
    m_HeardBefore = m_Transport.Heard(1).size();
  }
  // Frames and lines since the link.
  Lines FramesSinceLink() const {
    const Lines frames = m_Serial->Frames();
    return Lines(frames.begin() + static_cast<std::ptrdiff_t>(m_FramesBefore), frames.end());
  }
  Lines HeardSinceLink(ClientId client) {
    const Lines heard = m_Transport.Heard(client);
    return Lines(heard.begin() + static_cast<std::ptrdiff_t>(m_HeardBefore), heard.end());
  }
  std::string Dump(ClientId client) { return m_Transport.Dump(client); }
  bool DriverLinked() {
    return m_Focuser->Wait([](Focuser& focuser) { return focuser.Link(); });
  }

  kavrel::testing::ScriptedController m_Controller;
  HeldSerial* m_Serial = nullptr;
  std::unique_ptr<ThreadedServices> m_Services;
  std::unique_ptr<HostedFocuser> m_Focuser;
  kavrel::testing::ManualWaitClock m_Clock;
  DevicesThread m_DeviceThread{m_Clock};
  std::unique_ptr<DriverCalls> m_Calls;
  HeardTransport m_Transport;
  std::unique_ptr<ClientStreams> m_Streams;
  std::unique_ptr<FocuserDevice> m_Device;
  size_t m_FramesBefore = 0;
  size_t m_HeardBefore = 0;
};

const std::string kMoveNoAnswer =
    "setNumberVector ABS_FOCUS_POSITION Alert FOCUS_ABSOLUTE_POSITION=1000 | The move failed: "
    "The focuser controller did not answer within 11 seconds. (Kavrel, 0x80040601)";
const std::string kStillThere =
    "setNumberVector ABS_FOCUS_POSITION Alert FOCUS_ABSOLUTE_POSITION=1000 | The focuser is "
    "still at 1000: the move did not run.";
const std::string kDisconnectNoAnswer =
    "setSwitchVector CONNECTION Alert CONNECT=On DISCONNECT=Off | Disconnect failed: The focuser "
    "controller did not answer within 11 seconds; it was busy with earlier commands, so this "
    "call was not carried out. (Kavrel, 0x80040601)";

TEST_F(SilentControllerTest, ACallQueuedBehindAStuckTransactionHearsNoAnswerByItsOwnDeadline) {
  Connect();
  m_Serial->Silence(true);
  // At 0 s a move, whose first read (GP) the controller never answers.
  Send(1, NumberRequest("ABS_FOCUS_POSITION", "FOCUS_ABSOLUTE_POSITION", "3000"));
  m_Serial->AwaitBlockedReceives(1);
  // At 2 s a disconnect, queued behind it.
  m_Clock.Advance(std::chrono::seconds(2));
  Send(2, DisconnectRequest());

  // The move's deadline (11 s) passes while its transaction still waits.
  m_Clock.Advance(std::chrono::seconds(9));
  ASSERT_TRUE(AwaitHeard(1, "setNumberVector ABS_FOCUS_POSITION Alert")) << Dump(1);
  // The disconnect's own deadline is two seconds later: it still waits.
  EXPECT_EQ(
      HeardSinceLink(1),
      (Lines{
          "setNumberVector ABS_FOCUS_POSITION Busy FOCUS_ABSOLUTE_POSITION=1000 | Moving to 3000",
          "setSwitchVector CONNECTION Busy CONNECT=On DISCONNECT=Off | Disconnecting",
          kMoveNoAnswer}));

  m_Clock.Advance(std::chrono::seconds(2));
  ASSERT_TRUE(AwaitHeard(1, "setSwitchVector CONNECTION Alert")) << Dump(1);
  EXPECT_EQ(
      HeardSinceLink(2),
      (Lines{
          "setNumberVector ABS_FOCUS_POSITION Busy FOCUS_ABSOLUTE_POSITION=1000 | Moving to 3000",
          "setSwitchVector CONNECTION Busy CONNECT=On DISCONNECT=Off | Disconnecting",
          kMoveNoAnswer, kDisconnectNoAnswer}));

  // The transaction ends in its own timeout and the controller answers
  // again; the move never started, the abandoned disconnect never runs, and
  // the focuser stays linked, as the device still shows it.
  m_Serial->Silence(false);
  m_Serial->ExpireReceives();
  ASSERT_TRUE(AwaitHeard(1, kStillThere)) << Dump(1);
  EXPECT_TRUE(DriverLinked());
  // The second read is the look at where the focuser stands after the move
  // that had no answer.
  EXPECT_EQ(FramesSinceLink(), (Lines{":GP#", ":GP#"}));
  EXPECT_EQ(HeardSinceLink(1).size(), 5u) << Dump(1);
  EXPECT_TRUE(m_Device->Linked());
}

TEST_F(SilentControllerTest, AMoveTheControllerAnswersTooLateShowsWhereTheFocuserStopped) {
  Connect();
  m_Serial->Silence(true);
  Send(1, NumberRequest("ABS_FOCUS_POSITION", "FOCUS_ABSOLUTE_POSITION", "3000"));
  m_Serial->AwaitBlockedReceives(1);
  m_Clock.Advance(std::chrono::seconds(11));
  ASSERT_TRUE(AwaitHeard(1, kMoveNoAnswer)) << Dump(1);

  // The controller answers after all and the driver carries the move out.
  m_Serial->AnswerLate();
  const std::string ranAfterAll =
      "setNumberVector ABS_FOCUS_POSITION Alert FOCUS_ABSOLUTE_POSITION=3000 | The focuser is at "
      "3000: the controller answered late, and the move ran after all.";
  ASSERT_TRUE(AwaitHeard(1, ranAfterAll)) << Dump(1);
  EXPECT_EQ(
      HeardSinceLink(2),
      (Lines{
          "setNumberVector ABS_FOCUS_POSITION Busy FOCUS_ABSOLUTE_POSITION=1000 | Moving to 3000",
          kMoveNoAnswer, ranAfterAll}));
  const Lines frames = FramesSinceLink();
  ASSERT_FALSE(frames.empty());
  EXPECT_EQ(frames.front(), ":GP#");
  EXPECT_NE(std::find(frames.begin(), frames.end(), ":FG#"), frames.end());
  EXPECT_EQ(frames.back(), ":GP#");
  EXPECT_TRUE(m_Device->Linked());
}

TEST_F(SilentControllerTest, AnAbortWhileACallIsStuckHaltsBeforeTheCallsQueuedBeforeIt) {
  Connect();
  m_Serial->Silence(true);
  Send(1, NumberRequest("ABS_FOCUS_POSITION", "FOCUS_ABSOLUTE_POSITION", "3000"));
  m_Serial->AwaitBlockedReceives(1);
  // Queued behind the stuck read: a disconnect, then the abort.
  Send(2, DisconnectRequest());
  Send(1, AbortRequest());

  m_Serial->Silence(false);
  m_Serial->ExpireReceives();
  ASSERT_TRUE(AwaitHeard(1, "setSwitchVector CONNECTION Idle")) << Dump(1);
  // Had the disconnect gone first, the halt would have found the port closed
  // and sent nothing.
  EXPECT_EQ(FramesSinceLink(), (Lines{":GP#", ":FQ#", ":GP#"}));
  const Lines heard = HeardSinceLink(2);
  const auto abortOk =
      std::find(heard.begin(), heard.end(),
                "setSwitchVector FOCUS_ABORT_MOTION Ok ABORT=Off | Move aborted at position 1000.");
  const auto disconnected =
      std::find(heard.begin(), heard.end(),
                "setSwitchVector CONNECTION Idle CONNECT=Off DISCONNECT=On | Disconnected");
  ASSERT_NE(abortOk, heard.end()) << Dump(2);
  EXPECT_LT(abortOk, disconnected) << Dump(2);
  EXPECT_FALSE(DriverLinked());
}

TEST_F(SilentControllerTest, AnAbortPastItsDeadlineStillHaltsOnceTheControllerAnswers) {
  Connect();
  m_Serial->Silence(true);
  Send(1, NumberRequest("ABS_FOCUS_POSITION", "FOCUS_ABSOLUTE_POSITION", "3000"));
  m_Serial->AwaitBlockedReceives(1);
  m_Clock.Advance(std::chrono::seconds(2));
  Send(1, AbortRequest());
  // Both deadlines pass while the move's first read still waits.
  m_Clock.Advance(std::chrono::seconds(11));
  const std::string notConfirmed =
      "setSwitchVector FOCUS_ABORT_MOTION Alert ABORT=Off | The halt is not confirmed: The "
      "focuser controller did not answer within 11 seconds; it is busy with an earlier command, "
      "and the halt will be sent as soon as that ends. (Kavrel, 0x80040601)";
  ASSERT_TRUE(AwaitHeard(1, notConfirmed)) << Dump(1);

  // The controller answers late: the move it was given runs, and the halt
  // follows it onto the wire.
  m_Serial->AnswerLate();
  const std::string stopped =
      "setNumberVector ABS_FOCUS_POSITION Alert FOCUS_ABSOLUTE_POSITION=3000 | The focuser has "
      "stopped at 3000.";
  ASSERT_TRUE(AwaitHeard(1, stopped)) << Dump(1);
  const Lines frames = FramesSinceLink();
  const auto started = std::find(frames.begin(), frames.end(), ":FG#");
  ASSERT_NE(started, frames.end());
  EXPECT_NE(std::find(started, frames.end(), ":FQ#"), frames.end())
      << ::testing::PrintToString(frames);
  // The move is the abort's: its end is the abort's, and where the
  // focuser stopped follows once the controller answers.
  EXPECT_EQ(HeardSinceLink(2),
            (Lines{"setNumberVector ABS_FOCUS_POSITION Busy FOCUS_ABSOLUTE_POSITION=1000 | Moving "
                   "to 3000",
                   "setSwitchVector FOCUS_ABORT_MOTION Busy ABORT=On | Halting",
                   "setNumberVector ABS_FOCUS_POSITION Alert FOCUS_ABSOLUTE_POSITION=1000 | Abort: "
                   "The focuser controller did not answer within 11 seconds; it is busy with an "
                   "earlier command, and the halt will be sent as soon as that ends. (Kavrel, "
                   "0x80040601)",
                   notConfirmed, stopped}));
}

TEST_F(SilentControllerTest, StoppingAnswersTheCallsStillWaitingAtOnce) {
  Connect();
  m_Serial->Silence(true);
  Send(1, NumberRequest("ABS_FOCUS_POSITION", "FOCUS_ABSOLUTE_POSITION", "3000"));
  m_Serial->AwaitBlockedReceives(1);
  Send(2, DisconnectRequest());
  m_Calls->Stop();
  ASSERT_TRUE(AwaitHeard(1, "setSwitchVector CONNECTION Alert")) << Dump(1);
  const std::string stopping =
      "The server is stopping; the call was not carried out. (Kavrel, 0x800406FF)";
  // Both hear it, in no particular order.
  Lines heard = HeardSinceLink(1);
  std::sort(heard.begin(), heard.end());
  EXPECT_EQ(
      heard,
      (Lines{
          "setNumberVector ABS_FOCUS_POSITION Alert FOCUS_ABSOLUTE_POSITION=1000 | The "
          "move failed: " +
              stopping,
          "setNumberVector ABS_FOCUS_POSITION Busy FOCUS_ABSOLUTE_POSITION=1000 | Moving to 3000",
          "setSwitchVector CONNECTION Alert CONNECT=On DISCONNECT=Off | Disconnect "
          "failed: " +
              stopping,
          "setSwitchVector CONNECTION Busy CONNECT=On DISCONNECT=Off | Disconnecting"}));
  // No deadline had to pass.
  EXPECT_EQ(m_Clock.Now().count(), 0);
}

}  // namespace
}  // namespace kavrel::indi::testing
