// Two INDI devices on one set of client streams, as `kavrel indi` serves two
// focusers: each device over its own Focuser, controller model, profile
// store and caller group, on the virtual clock (the test thread runs the
// apartment and the devices' thread at once). Each message goes to the
// device it names, a getProperties without a device to both, and what one
// device does is heard as that device's only.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "driver/focuser.h"
#include "indi/client_streams.h"
#include "indi/driver_calls.h"
#include "indi/focuser_device.h"
#include "indi/stream_reader.h"
#include "indi_harness.h"
#include "paced_transport.h"
#include "platform/testing/model_serial.h"
#include "platform/testing/virtual_apartment_caller.h"
#include "simulator/controller_model.h"

namespace kavrel::indi::testing {
namespace {

using Lines = std::vector<std::string>;

const std::string kMain = "Kavrel";
const std::string kGuide = "Kavrel guide";

// One focuser's services on the apartment both focusers share.
class SharedApartmentServices : public DeviceTestServices {
 public:
  explicit SharedApartmentServices(Apartment& shared) : m_Shared(shared) {}
  Apartment& GetApartment() override { return m_Shared; }

 private:
  Apartment& m_Shared;
};

// One served focuser: its controller and wire, its Focuser and its device.
struct Served {
  Served(kavrel::testing::VirtualApartment& apartment, const std::string& instance,
         const std::string& deviceName, int32_t startPosition, ClientStreams& streams,
         kavrel::testing::VirtualApartmentCaller& caller, std::vector<std::string>& log)
      : services(apartment), model(At(startPosition)), queue(apartment) {
    auto serial = std::make_unique<kavrel::testing::ModelSerial>(
        model, [&apartment] { return apartment.Now(); });
    port = serial.get();
    services.nextSerial = std::move(serial);
    FocuserOptions options = LivePosition();
    options.instance = instance;
    focuser = std::make_unique<Focuser>(services, options);
    calls = std::make_unique<DriverCalls>(queue, *focuser, caller, caller.Clock());
    calls->TrackCalls(streams.CallTracker());
    DeviceOptions deviceOptions;
    deviceOptions.name = deviceName;
    deviceOptions.info.version = "1.0.0";
    const Log logged = streams.DeviceLog(instance + ": ");
    device = std::make_unique<FocuserDevice>(
        deviceOptions, *calls, services, streams,
        [] { return std::chrono::system_clock::time_point(std::chrono::seconds(1798236000)); },
        [logged, &log](const std::string& line) {
          log.push_back(line);
          logged(line);
        });
    streams.Attach(*device);
  }
  ~Served() {
    device.reset();
    calls.reset();
    focuser.reset();
  }
  using Log = ClientStreams::Log;
  static ControllerConfig At(int32_t position) {
    ControllerConfig config;
    config.startPosition = position;
    return config;
  }
  Lines Frames() {
    Lines frames = port->Frames();
    port->ClearLog();
    return frames;
  }

  SharedApartmentServices services;
  ControllerModel model;
  kavrel::testing::ModelSerial* port = nullptr;
  ApartmentQueue queue;
  std::unique_ptr<Focuser> focuser;
  std::unique_ptr<DriverCalls> calls;
  std::unique_ptr<FocuserDevice> device;
};

class SeveralIndiDevices : public ::testing::Test {
 protected:
  SeveralIndiDevices() {
    m_Streams = std::make_unique<ClientStreams>(
        m_Transport, StreamLimits{}, [this](const std::string& line) { m_Log.push_back(line); });
    m_Focusers[0] = std::make_unique<Served>(m_Apartment, "Kavrel", kMain, 20000, *m_Streams,
                                             m_Caller, m_DeviceLog);
    m_Focusers[1] = std::make_unique<Served>(m_Apartment, "guide", kGuide, 10000, *m_Streams,
                                             m_Caller, m_DeviceLog);
    for (auto& focuser : m_Focusers) focuser->device->Start();
    m_Apartment.RunPosted();
  }
  ~SeveralIndiDevices() override {
    for (auto& focuser : m_Focusers) focuser.reset();
    m_Streams.reset();
  }

  Served& Main() { return *m_Focusers[0]; }
  Served& Guide() { return *m_Focusers[1]; }

  // A client that asks for everything, or sends its own getProperties;
  // what that brings is dropped.
  void Open(ClientId client, const std::string& ask = "<getProperties version='1.7'/>") {
    m_Streams->Opened(client);
    Send(client, ask);
    Heard(client);
  }
  void Send(ClientId client, const std::string& xml) {
    m_Streams->Received(client, xml);
    m_Apartment.RunPosted();
  }
  void Advance(std::chrono::milliseconds duration) { m_Apartment.Advance(duration); }
  void RunUntilIdle() {
    m_Apartment.AdvanceUntil(
        [this] {
          return std::none_of(m_Focusers.begin(), m_Focusers.end(), [](const auto& focuser) {
            return focuser->focuser->IsMoving() || focuser->device->MotionInProgress();
          });
        },
        std::chrono::seconds(600));
  }
  std::vector<XmlElement> Received(ClientId client) {
    std::vector<XmlElement> messages;
    StreamReader reader([&messages](const XmlElement& message) { messages.push_back(message); },
                        [](const std::string& reason) { ADD_FAILURE() << reason; });
    reader.Feed(m_Transport.written[client]);
    m_Transport.written[client].clear();
    return messages;
  }
  // "DEVICE: summary" for each message, the settings' properties left out.
  Lines Heard(ClientId client) {
    Lines lines;
    for (const XmlElement& message : Received(client)) {
      const std::string* name = message.Attribute("name");
      if (name && FindSettingProperty(*name)) continue;
      const std::string* device = message.Attribute("device");
      lines.push_back((device ? *device : std::string("(none)")) + ": " + Summary(message));
    }
    return lines;
  }
  // Only the lines of `device` that start with `start`.
  static Lines Of(const Lines& lines, const std::string& device, const std::string& start) {
    Lines kept;
    for (const std::string& line : lines) {
      if (line.rfind(device + ": " + start, 0) == 0) kept.push_back(line.substr(device.size() + 2));
    }
    return kept;
  }
  void Connect(const std::string& device) {
    Send(1, ConnectRequest(device));
    Advance(std::chrono::milliseconds(0));
  }

  kavrel::testing::VirtualApartment m_Apartment;
  kavrel::testing::VirtualApartmentCaller m_Caller{m_Apartment};
  PacedTransport m_Transport;
  std::vector<std::string> m_Log;        // through ClientStreams, limited
  std::vector<std::string> m_DeviceLog;  // every line of both devices
  std::unique_ptr<ClientStreams> m_Streams;
  std::array<std::unique_ptr<Served>, 2> m_Focusers;
};

// How many definitions of each device a client heard, in the order the
// devices answered.
std::vector<std::pair<std::string, size_t>> Definitions(const std::vector<XmlElement>& messages) {
  std::vector<std::pair<std::string, size_t>> devices;
  for (const XmlElement& message : messages) {
    if (message.name.rfind("def", 0) != 0) continue;
    const std::string& device = *message.Attribute("device");
    if (devices.empty() || devices.back().first != device) devices.emplace_back(device, 0);
    ++devices.back().second;
  }
  return devices;
}

TEST_F(SeveralIndiDevices, GetPropertiesIsAnsweredByTheDeviceItNamesOrByEvery) {
  m_Streams->Opened(1);
  Send(1, "<getProperties version='1.7'/>");
  const auto every = Definitions(Received(1));
  // Both devices define the same properties while disconnected.
  ASSERT_EQ(every.size(), 2u);
  EXPECT_EQ(every[0].first, kMain);
  EXPECT_EQ(every[1].first, kGuide);
  EXPECT_EQ(every[0].second, every[1].second);
  const size_t all = every[0].second;
  const struct {
    std::string request;
    std::vector<std::pair<std::string, size_t>> definitions;
  } cases[] = {
      {"<getProperties version='1.7' device='Kavrel guide'/>", {{kGuide, all}}},
      {"<getProperties version='1.7' device='Kavrel'/>", {{kMain, all}}},
      {"<getProperties version='1.7' device='Kavrel guide' name='CONNECTION'/>", {{kGuide, 1}}},
      {"<getProperties version='1.7' name='CONNECTION'/>", {{kMain, 1}, {kGuide, 1}}},
      {"<getProperties version='1.7' device='Kavrel Guide'/>", {}},
      {"<getProperties version='1.7' device='guide'/>", {}},
  };
  ClientId client = 10;
  for (const auto& c : cases) {
    m_Streams->Opened(++client);
    Send(client, c.request);
    const std::vector<XmlElement> heard = Received(client);
    EXPECT_EQ(Definitions(heard), c.definitions) << c.request;
    // Nothing but definitions.
    size_t count = 0;
    for (const auto& device : c.definitions) count += device.second;
    EXPECT_EQ(heard.size(), count) << c.request;
  }
  EXPECT_TRUE(m_Transport.events.empty());
}

TEST_F(SeveralIndiDevices, EachClientsChangeReachesOnlyTheDeviceItNames) {
  Open(1);
  Open(2);
  // Client 3 watches the main focuser only.
  Open(3, "<getProperties version='1.7' device='Kavrel'/>");
  Connect(kGuide);
  const Lines linked = Heard(2);
  EXPECT_EQ(Of(linked, kGuide, "setSwitchVector CONNECTION"),
            (Lines{"setSwitchVector CONNECTION Busy CONNECT=Off DISCONNECT=On | Connecting",
                   "setSwitchVector CONNECTION Ok CONNECT=On DISCONNECT=Off | Connected to an "
                   "absolute controller at position 10000"}));
  EXPECT_EQ(Of(linked, kGuide, "defNumberVector ABS_FOCUS_POSITION"),
            Lines{"defNumberVector ABS_FOCUS_POSITION Ok FOCUS_ABSOLUTE_POSITION=10000"});
  EXPECT_EQ(Of(linked, kMain, ""), Lines{});
  EXPECT_EQ(Heard(3), Lines{});
  EXPECT_EQ(Main().Frames(), Lines{});
  EXPECT_TRUE(Guide().device->Linked());
  EXPECT_FALSE(Main().device->Linked());

  // Moves on both at once, each to its own target on its own wire.
  Guide().Frames();
  Connect(kMain);
  Main().Frames();
  Heard(1);
  Heard(2);
  Heard(3);
  Send(2, NumberRequest("ABS_FOCUS_POSITION", "FOCUS_ABSOLUTE_POSITION", "10300", kGuide));
  Send(1, NumberRequest("ABS_FOCUS_POSITION", "FOCUS_ABSOLUTE_POSITION", "20700", kMain));
  RunUntilIdle();
  EXPECT_EQ(Main().model.Position(), 20700);
  EXPECT_EQ(Guide().model.Position(), 10300);
  const Lines mainFrames = Main().Frames();
  const Lines guideFrames = Guide().Frames();
  EXPECT_NE(std::find(mainFrames.begin(), mainFrames.end(), ":SN50DC#"), mainFrames.end());
  EXPECT_NE(std::find(guideFrames.begin(), guideFrames.end(), ":SN283C#"), guideFrames.end());
  for (ClientId client : {1, 2}) {
    const Lines heard = Heard(client);
    EXPECT_EQ(
        Of(heard, kMain, "setNumberVector ABS_FOCUS_POSITION Ok"),
        Lines{"setNumberVector ABS_FOCUS_POSITION Ok FOCUS_ABSOLUTE_POSITION=20700 | At 20700"});
    EXPECT_EQ(
        Of(heard, kGuide, "setNumberVector ABS_FOCUS_POSITION Ok"),
        Lines{"setNumberVector ABS_FOCUS_POSITION Ok FOCUS_ABSOLUTE_POSITION=10300 | At 10300"});
  }
  const Lines watcher = Heard(3);
  EXPECT_EQ(Of(watcher, kGuide, ""), Lines{});
  EXPECT_EQ(Of(watcher, kMain, "setNumberVector ABS_FOCUS_POSITION Ok").size(), 1u);

  // A change for a device not served here changes nothing and is logged
  // once, naming the devices there are; the sender hears nothing.
  m_Log.clear();
  Send(1, NumberRequest("ABS_FOCUS_POSITION", "FOCUS_ABSOLUTE_POSITION", "100", "Kavrel Guide"));
  Advance(std::chrono::seconds(1));
  EXPECT_EQ(m_Log, Lines{"client 1: ignored <newNumberVector> for device \"Kavrel Guide\"; the "
                         "devices here are \"Kavrel\", \"Kavrel guide\""});
  EXPECT_EQ(Heard(1), Lines{});
  EXPECT_EQ(Main().Frames().size() + Guide().Frames().size(), 0u);
  // Input that is no message at all is about no device either.
  m_Log.clear();
  Send(1, "<message\x01<getProperties version='1.7' device='none'/>");
  ASSERT_EQ(m_Log.size(), 1u) << ::testing::PrintToString(m_Log);
  EXPECT_EQ(m_Log[0].rfind("client 1: ignored ", 0), 0u) << m_Log[0];
}

TEST_F(SeveralIndiDevices, AnAbortStopsOnlyItsDeviceAndTheOtherMoveEndsAtItsTarget) {
  Open(1);
  Connect(kMain);
  Connect(kGuide);
  Heard(1);
  Send(1, NumberRequest("ABS_FOCUS_POSITION", "FOCUS_ABSOLUTE_POSITION", "30000", kMain));
  Send(1, NumberRequest("ABS_FOCUS_POSITION", "FOCUS_ABSOLUTE_POSITION", "12000", kGuide));
  Advance(std::chrono::milliseconds(1000));
  Main().Frames();
  Guide().Frames();
  Send(1, AbortRequest(kMain));
  RunUntilIdle();
  const Lines mainFrames = Main().Frames();
  const Lines guideFrames = Guide().Frames();
  EXPECT_NE(std::find(mainFrames.begin(), mainFrames.end(), ":FQ#"), mainFrames.end());
  EXPECT_EQ(std::find(guideFrames.begin(), guideFrames.end(), ":FQ#"), guideFrames.end());
  const Lines heard = Heard(1);
  EXPECT_EQ(Of(heard, kMain, "setSwitchVector FOCUS_ABORT_MOTION Ok").size(), 1u) << heard.size();
  EXPECT_EQ(Of(heard, kGuide, "setSwitchVector FOCUS_ABORT_MOTION"), Lines{});
  EXPECT_EQ(
      Of(heard, kGuide, "setNumberVector ABS_FOCUS_POSITION Ok"),
      Lines{"setNumberVector ABS_FOCUS_POSITION Ok FOCUS_ABSOLUTE_POSITION=12000 | At 12000"});
  EXPECT_LT(Main().model.Position(), 30000);
  EXPECT_EQ(Guide().model.Position(), 12000);
}

TEST_F(SeveralIndiDevices, OneUnpluggedAndUnlinkedWhileTheOtherMovesOn) {
  Open(1);
  Open(2);
  Connect(kMain);
  Connect(kGuide);
  Heard(1);
  Heard(2);
  Send(1, NumberRequest("ABS_FOCUS_POSITION", "FOCUS_ABSOLUTE_POSITION", "25000", kMain));
  Send(1, NumberRequest("ABS_FOCUS_POSITION", "FOCUS_ABSOLUTE_POSITION", "15000", kGuide));
  Advance(std::chrono::milliseconds(1000));
  Guide().port->Unplug(true);
  Advance(std::chrono::milliseconds(2000));
  // The guide's move fails on the way; the main one is not touched.
  const Lines unplugged = Heard(2);
  const Lines guideEnd = Of(unplugged, kGuide, "setNumberVector ABS_FOCUS_POSITION Alert");
  ASSERT_EQ(guideEnd.size(), 1u) << ::testing::PrintToString(unplugged);
  EXPECT_NE(guideEnd[0].find("The move failed on the way"), std::string::npos) << guideEnd[0];
  EXPECT_EQ(Of(unplugged, kMain, "setNumberVector ABS_FOCUS_POSITION Alert"), Lines{});

  // The second client unlinks the guide: only its properties go.
  Send(2, DisconnectRequest(kGuide));
  RunUntilIdle();
  const Lines heard = Heard(1);
  EXPECT_EQ(Of(heard, kGuide, "delProperty ABS_FOCUS_POSITION").size(), 1u);
  EXPECT_EQ(Of(heard, kMain, "delProperty"), Lines{});
  EXPECT_EQ(
      Of(heard, kMain, "setNumberVector ABS_FOCUS_POSITION Ok"),
      Lines{"setNumberVector ABS_FOCUS_POSITION Ok FOCUS_ABSOLUTE_POSITION=25000 | At 25000"});
  EXPECT_FALSE(Guide().device->Linked());
  EXPECT_TRUE(Main().device->Linked());
  EXPECT_TRUE(Main().focuser->Link());
  EXPECT_EQ(Main().model.Position(), 25000);
}

TEST_F(SeveralIndiDevices, SettingsAreKeptApart) {
  Open(1);
  Open(2);
  const struct {
    std::string device;
    std::string steps;
    bool connected;
  } cases[] = {{kGuide, "25", false}, {kMain, "40", true}};
  for (const auto& c : cases) {
    if (c.connected) Connect(c.device);
    Send(1, NumberRequest("FOCUS_BACKLASH_STEPS", "FOCUS_BACKLASH_VALUE", c.steps, c.device));
    Advance(std::chrono::milliseconds(0));
  }
  EXPECT_EQ(Guide().services.store->Stored("Backlash Steps"), "25");
  EXPECT_EQ(Main().services.store->Stored("Backlash Steps"), "40");
  // Each client sees each device's own value.
  std::map<std::string, std::string> steps;
  for (const XmlElement& message : Received(2)) {
    const std::string* name = message.Attribute("name");
    if (name && *name == "FOCUS_BACKLASH_STEPS" && *message.Attribute("state") == "Ok") {
      steps[*message.Attribute("device")] = message.children.at(0).text;
    }
  }
  EXPECT_EQ(steps, (std::map<std::string, std::string>{{kMain, "40"}, {kGuide, "25"}}));
  // A client arriving now is shown each device's own.
  m_Streams->Opened(3);
  Send(3, "<getProperties version='1.7' name='FOCUS_BACKLASH_STEPS'/>");
  Lines shown;
  for (const XmlElement& message : Received(3)) {
    shown.push_back(*message.Attribute("device") + " " + message.children.at(0).text);
  }
  EXPECT_EQ(shown, (Lines{"Kavrel 40", "Kavrel guide 25"}));
}

// A client's calls in flight on one device hold up only its messages for
// that device: the ones for the other still go through, and its stream is
// read on until a few wait for one device.
TEST_F(SeveralIndiDevices, CallsInFlightOnOneDeviceHoldUpOnlyThatDevicesMessages) {
  Open(1);
  Open(2);
  std::string burst;
  for (int index = 0; index < kMaxCallsInFlight + 2; ++index) {
    burst += NumberRequest("FOCUS_BACKLASH_STEPS", "FOCUS_BACKLASH_VALUE",
                           std::to_string(index + 1), kGuide);
  }
  // Nothing is answered yet: two of the guide's wait, the main one goes.
  m_Streams->Received(1, burst + ConnectRequest(kMain));
  Lines first;
  for (const XmlElement& message : Received(2)) {
    first.push_back(*message.Attribute("device") + ": " + Summary(message));
  }
  EXPECT_EQ(Of(first, kGuide, "setNumberVector FOCUS_BACKLASH_STEPS Busy").size(),
            static_cast<size_t>(kMaxCallsInFlight));
  EXPECT_EQ(Of(first, kMain, "setSwitchVector CONNECTION Busy").size(), 1u);
  EXPECT_TRUE(m_Transport.events.empty()) << ::testing::PrintToString(m_Transport.events);
  // Two more for the guide fill its share: reading the client pauses.
  m_Streams->Received(
      1, NumberRequest("FOCUS_BACKLASH_STEPS", "FOCUS_BACKLASH_VALUE", "7", kGuide) +
             NumberRequest("FOCUS_BACKLASH_STEPS", "FOCUS_BACKLASH_VALUE", "8", kGuide));
  EXPECT_EQ(m_Transport.events, Lines{"pause 1"});
  // Answered, every one follows in order and reading resumes.
  m_Apartment.RunPosted();
  EXPECT_EQ(m_Transport.events, (Lines{"pause 1", "resume 1"}));
  EXPECT_EQ(Guide().services.store->Stored("Backlash Steps"), "8");
  EXPECT_TRUE(Main().device->Linked());
}

}  // namespace
}  // namespace kavrel::indi::testing
