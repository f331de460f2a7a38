// Two INDI devices on one set of client streams, each focuser on a real
// apartment thread of its own with a held serial, the devices on one thread
// of their own, as `kavrel indi` runs them: while one focuser's thread waits
// on its silent controller, an abort on the other is carried out and
// answered, and a controller that vanishes unlinks its own focuser only. The
// calls' deadlines go by a manual clock that no test advances, so what these
// tests see does not depend on timing.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <condition_variable>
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

class SeveralDevicesSilentController : public ::testing::Test {
 protected:
  static constexpr std::array<const char*, 2> kInstances{"Kavrel", "guide"};
  static constexpr std::array<const char*, 2> kDevices{"Kavrel", "Kavrel guide"};

  SeveralDevicesSilentController() {
    m_Streams = std::make_unique<ClientStreams>(m_Transport);
    for (size_t index = 0; index < 2; ++index) {
      m_Controllers[index].position = index == 0 ? 1000 : 7000;
      m_Services[index] = std::make_unique<ThreadedServices>(
          [this, index](const std::string& frame) { return m_Controllers[index].Answer(frame); });
      m_Serials[index] = &m_Services[index]->Held();
      FocuserOptions options = LivePosition();
      options.instance = kInstances[index];
      m_Focusers[index] = std::make_unique<HostedFocuser>(*m_Services[index], options);
      m_Calls[index] =
          std::make_unique<DriverCalls>(m_Focusers[index]->Queue(), m_Focusers[index]->Object(),
                                        m_DeviceThread.Caller(), m_Clock);
      m_Calls[index]->TrackCalls(m_Streams->CallTracker());
      DeviceOptions deviceOptions;
      deviceOptions.name = kDevices[index];
      deviceOptions.info.version = "1.0.0";
      deviceOptions.port = ResolvedDevice{"COM1", "the COM Port setting"};
      deviceOptions.settings = settings::SettingTexts{};
      m_Devices[index] = std::make_unique<FocuserDevice>(
          deviceOptions, *m_Calls[index], *m_Services[index], *m_Streams,
          [] { return std::chrono::system_clock::time_point(std::chrono::seconds(1798236000)); },
          [](const std::string&) {});
      m_Streams->Attach(*m_Devices[index]);
    }
    m_DeviceThread.Start();
    OnDevices([this] {
      for (auto& device : m_Devices) device->Start();
      m_Streams->Opened(1);
      m_Streams->Received(1, "<getProperties version='1.7'/>");
    });
  }
  ~SeveralDevicesSilentController() override {
    for (HeldSerial* serial : m_Serials) {
      serial->Silence(false);
      serial->ExpireReceives();
    }
    m_DeviceThread.Stop();
    for (size_t index = 0; index < 2; ++index) {
      m_Devices[index].reset();
      m_Calls[index].reset();
      m_Focusers[index].reset();
    }
    m_Streams.reset();
  }

  void OnDevices(const std::function<void()>& work) { m_DeviceThread.Run(work); }
  void Send(const std::string& xml) {
    OnDevices([this, xml] { m_Streams->Received(1, xml); });
  }
  bool AwaitHeard(const std::string& start) {
    const bool heard = m_Transport.WaitFor(1, start);
    OnDevices([] {});
    return heard;
  }
  std::string Dump() { return m_Transport.Dump(1); }
  void ConnectBoth() {
    for (const char* device : kDevices) {
      Send(ConnectRequest(device));
      ASSERT_TRUE(AwaitHeard(std::string(device) + ": setSwitchVector CONNECTION Ok")) << Dump();
    }
  }
  // Waits (30 s at most) until `frame` went out on `serial` after `after`.
  static bool AwaitSentAfter(const HeldSerial& serial, const std::string& after,
                             const std::string& frame) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::chrono::steady_clock::now() < deadline) {
      const Lines frames = serial.Frames();
      const auto start = std::find(frames.begin(), frames.end(), after);
      if (start != frames.end() && std::find(start + 1, frames.end(), frame) != frames.end()) {
        return true;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
  }
  static bool Sent(const HeldSerial& serial, const std::string& frame) {
    const Lines frames = serial.Frames();
    return std::find(frames.begin(), frames.end(), frame) != frames.end();
  }
  bool Linked(size_t index) {
    return m_Focusers[index]->Wait([](Focuser& focuser) { return focuser.Link(); });
  }

  std::array<kavrel::testing::ScriptedController, 2> m_Controllers;
  std::array<std::unique_ptr<ThreadedServices>, 2> m_Services;
  std::array<HeldSerial*, 2> m_Serials{};
  std::array<std::unique_ptr<HostedFocuser>, 2> m_Focusers;
  kavrel::testing::ManualWaitClock m_Clock;
  DevicesThread m_DeviceThread{m_Clock};
  std::array<std::unique_ptr<DriverCalls>, 2> m_Calls;
  HeardTransport m_Transport{HeardTransport::Form::kDeviceThenSummary};
  std::unique_ptr<ClientStreams> m_Streams;
  std::array<std::unique_ptr<FocuserDevice>, 2> m_Devices;
};

TEST_F(SeveralDevicesSilentController, AnAbortOnOneIsAnsweredWhileTheOthersControllerIsSilent) {
  ConnectBoth();
  // The guide's thread waits on its silent controller, and the client's
  // changes for the guide queue behind it: its calls in flight there are
  // at their limit, and two more wait.
  m_Serials[1]->Silence(true);
  auto stuck = std::async(std::launch::async, [this] {
    try {
      m_Focusers[1]->Wait([](Focuser& focuser) { return focuser.position(); });
    } catch (const DriverError&) {
    }
  });
  m_Serials[1]->AwaitBlockedReceives(1);
  for (int steps = 1; steps <= kMaxCallsInFlight + 2; ++steps) {
    Send(NumberRequest("FOCUS_BACKLASH_STEPS", "FOCUS_BACKLASH_VALUE", std::to_string(steps),
                       "Kavrel guide"));
  }

  // A long move on the main focuser, then its abort: carried out and
  // answered, with the halt on the main wire only.
  m_Controllers[0].pollsPerMotion = 1000;
  Send(NumberRequest("ABS_FOCUS_POSITION", "FOCUS_ABSOLUTE_POSITION", "3000", "Kavrel"));
  ASSERT_TRUE(AwaitHeard("Kavrel: setNumberVector ABS_FOCUS_POSITION Busy")) << Dump();
  Send(AbortRequest("Kavrel"));
  ASSERT_TRUE(AwaitHeard("Kavrel: setSwitchVector FOCUS_ABORT_MOTION Ok")) << Dump();
  EXPECT_TRUE(Sent(*m_Serials[0], ":FQ#"));
  EXPECT_FALSE(Sent(*m_Serials[1], ":FQ#"));
  // Nothing of the guide's changes is answered yet, and no deadline passed.
  const Lines heard = m_Transport.Heard(1);
  const auto linesOf = [&heard](const std::string& start) {
    return std::count_if(heard.begin(), heard.end(),
                         [&start](const std::string& line) { return line.rfind(start, 0) == 0; });
  };
  EXPECT_EQ(linesOf("Kavrel guide: setNumberVector FOCUS_BACKLASH_STEPS Busy"), kMaxCallsInFlight)
      << Dump();
  EXPECT_EQ(linesOf("Kavrel guide: setNumberVector FOCUS_BACKLASH_STEPS Ok FOCUS_BACKLASH_VALUE=1"),
            0)
      << Dump();
  EXPECT_EQ(m_Clock.Now().count(), 0);

  // Once the guide's controller answers again, what waited there goes on.
  m_Serials[1]->Silence(false);
  m_Serials[1]->ExpireReceives();
  ASSERT_TRUE(
      AwaitHeard("Kavrel guide: setNumberVector FOCUS_BACKLASH_STEPS Ok "
                 "FOCUS_BACKLASH_VALUE=6"))
      << Dump();
  stuck.get();
  EXPECT_TRUE(Linked(0));
  EXPECT_TRUE(Linked(1));
}

TEST_F(SeveralDevicesSilentController, AControllerThatVanishesUnlinksOnlyItsOwnFocuser) {
  ConnectBoth();
  m_Controllers[1].pollsPerMotion = 100000;
  Send(NumberRequest("ABS_FOCUS_POSITION", "FOCUS_ABSOLUTE_POSITION", "9000", "Kavrel guide"));
  ASSERT_TRUE(AwaitHeard("Kavrel guide: setNumberVector ABS_FOCUS_POSITION Busy")) << Dump();
  // Gone while the move runs and is watched, as an unplug mid-move is (Busy
  // goes out when the move is accepted, before its frames).
  ASSERT_TRUE(AwaitSentAfter(*m_Serials[1], ":FG#", ":GI#")) << Dump();
  m_Serials[1]->Vanish();
  ASSERT_TRUE(AwaitHeard("Kavrel guide: delProperty ABS_FOCUS_POSITION")) << Dump();

  // The main focuser is linked still and moves to its target.
  Send(NumberRequest("ABS_FOCUS_POSITION", "FOCUS_ABSOLUTE_POSITION", "3000", "Kavrel"));
  ASSERT_TRUE(
      AwaitHeard("Kavrel: setNumberVector ABS_FOCUS_POSITION Ok "
                 "FOCUS_ABSOLUTE_POSITION=3000"))
      << Dump();
  for (const std::string& line : m_Transport.Heard(1)) {
    EXPECT_NE(line.rfind("Kavrel: delProperty", 0), 0u) << line;
    EXPECT_NE(line.rfind("Kavrel: setSwitchVector CONNECTION Alert", 0), 0u) << line;
  }
  EXPECT_TRUE(Linked(0));
  EXPECT_FALSE(Linked(1));
  EXPECT_TRUE(m_Devices[0]->Linked());
  EXPECT_FALSE(m_Devices[1]->Linked());
}

// Gone before a move, so the move's own frames find it gone: the move ends
// Alert and the device is unlinked then, as a failed poll unlinks it, and
// plugged in again it links afresh.
TEST_F(SeveralDevicesSilentController, AControllerGoneWhenAMoveStartsUnlinksItsFocuserThen) {
  ConnectBoth();
  m_Serials[1]->Vanish();
  Send(NumberRequest("ABS_FOCUS_POSITION", "FOCUS_ABSOLUTE_POSITION", "9000", "Kavrel guide"));
  const std::string gone = "Serial port /dev/held was disconnected (hang-up).";
  ASSERT_TRUE(
      AwaitHeard("Kavrel guide: setNumberVector ABS_FOCUS_POSITION Alert "
                 "FOCUS_ABSOLUTE_POSITION=7000 | The move failed: " +
                 gone))
      << Dump();
  ASSERT_TRUE(
      AwaitHeard("Kavrel guide: setSwitchVector CONNECTION Alert CONNECT=Off DISCONNECT=On "
                 "| Disconnected, the serial device failed: " +
                 gone))
      << Dump();
  const Lines heard = m_Transport.Heard(1);
  EXPECT_NE(std::find(heard.begin(), heard.end(), "Kavrel guide: delProperty ABS_FOCUS_POSITION"),
            heard.end())
      << Dump();
  EXPECT_FALSE(Linked(1));
  EXPECT_FALSE(m_Devices[1]->Linked());
  EXPECT_TRUE(m_Devices[0]->Linked());

  m_Serials[1]->Vanish(false);
  Send(ConnectRequest("Kavrel guide"));
  ASSERT_TRUE(AwaitHeard("Kavrel guide: setSwitchVector CONNECTION Ok")) << Dump();
  EXPECT_TRUE(Linked(1));
}

}  // namespace
}  // namespace kavrel::indi::testing
