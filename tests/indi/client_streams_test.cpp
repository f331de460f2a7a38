// How ClientStreams keeps one client from taking the device from the
// others, on the virtual clock: past a few calls in flight its next messages
// wait and its transport stops reading it until they are answered, while
// another client is served at once; what the device logs about one client's
// input is logged a few times a second per kind, the rest counted.
#include "indi/client_streams.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "driver/focuser.h"
#include "indi/driver_calls.h"
#include "indi/focuser_device.h"
#include "indi/stream_reader.h"
#include "paced_transport.h"
#include "platform/testing/model_serial.h"
#include "platform/testing/test_services.h"
#include "platform/testing/virtual_apartment_caller.h"
#include "simulator/controller_model.h"

namespace kavrel::indi {
namespace {

using namespace std::chrono_literals;
using kavrel::indi::testing::PacedTransport;

class ClientStreamsTest : public ::testing::Test {
 protected:
  ClientStreamsTest() {
    auto serial = std::make_unique<kavrel::testing::ModelSerial>(
        m_Model, [this] { return m_Services.apartment.Now(); });
    m_Services.nextSerial = std::move(serial);
    m_Focuser = std::make_unique<Focuser>(m_Services);
    m_Streams = std::make_unique<ClientStreams>(
        m_Transport, StreamLimits{}, [this](const std::string& line) { m_Log.push_back(line); },
        [this] { return m_Now; });
    m_Calls = std::make_unique<DriverCalls>(m_Queue, *m_Focuser, m_Caller, m_Caller.Clock());
    m_Calls->TrackCalls(m_Streams->CallTracker());
    m_Device = std::make_unique<FocuserDevice>(
        DeviceOptions{}, *m_Calls, m_Services, *m_Streams,
        [] { return std::chrono::system_clock::time_point(std::chrono::seconds(1798236000)); },
        m_Streams->DeviceLog());
    m_Streams->Attach(*m_Device);
    m_Device->Start();
    m_Services.apartment.RunPosted();
    for (ClientId client : {1, 2}) {
      m_Streams->Opened(client);
      m_Streams->Received(client, "<getProperties version='1.7'/>");
    }
    m_Services.apartment.RunPosted();
    m_Log.clear();
  }
  ~ClientStreamsTest() override {
    m_Device.reset();
    m_Calls.reset();
    m_Streams.reset();
    m_Focuser.reset();
  }

  static std::string BacklashWrite(int steps) {
    return "<newNumberVector device='Kavrel' name='FOCUS_BACKLASH_STEPS'><oneNumber "
           "name='FOCUS_BACKLASH_VALUE'>" +
           std::to_string(steps) + "</oneNumber></newNumberVector>";
  }

  kavrel::testing::TestServices m_Services;
  ControllerModel m_Model{ControllerConfig{}};
  kavrel::testing::VirtualApartmentCaller m_Caller{m_Services.apartment};
  ApartmentQueue m_Queue{m_Services.apartment};
  std::unique_ptr<Focuser> m_Focuser;
  PacedTransport m_Transport;
  std::chrono::steady_clock::time_point m_Now{};
  std::vector<std::string> m_Log;
  std::unique_ptr<ClientStreams> m_Streams;
  std::unique_ptr<DriverCalls> m_Calls;
  std::unique_ptr<FocuserDevice> m_Device;
};

TEST_F(ClientStreamsTest, AClientPastAFewCallsInFlightWaitsAndTheOthersAreServed) {
  std::string burst;
  for (int index = 0; index < 10; ++index) burst += BacklashWrite(index + 1);
  // All ten in one piece, nothing answered yet: only the first few reach
  // the device, and reading client 1 pauses.
  m_Streams->Received(1, burst);
  EXPECT_EQ(m_Transport.Count(2, "setNumberVector", "FOCUS_BACKLASH_STEPS", "Busy"),
            kMaxCallsInFlight);
  EXPECT_EQ(m_Transport.events, std::vector<std::string>{"pause 1"});
  // Another client is not held up.
  m_Transport.written[2].clear();
  m_Streams->Received(2, "<getProperties version='1.7' name='CONNECTION'/>");
  EXPECT_EQ(m_Transport.Count(2, "defSwitchVector", "CONNECTION", "Idle"), 1);
  // Answered, the rest follow, and reading resumes once none waits.
  m_Transport.written[2].clear();
  m_Services.apartment.RunPosted();
  EXPECT_EQ(m_Transport.Count(2, "setNumberVector", "FOCUS_BACKLASH_STEPS", "Ok"), 10);
  EXPECT_EQ(m_Transport.events, (std::vector<std::string>{"pause 1", "resume 1"}));
}

TEST_F(ClientStreamsTest, ComplaintsAreLoggedAFewTimesASecondPerClientAndKind) {
  std::string garbage;
  for (int index = 0; index < 100; ++index) garbage += "<message\x01";
  std::string unknown;
  for (int index = 0; index < 20; ++index) unknown += "<bogus/>";
  m_Streams->Received(1, garbage + "<getProperties version='1.7'/>" + unknown);
  // Each kind of complaint has its own allowance, and so has each client.
  m_Streams->Received(2, "<bogus/>");
  EXPECT_EQ(m_Log.size(), 2u * kComplaintsPerSecond + 1) << ::testing::PrintToString(m_Log);
  m_Now += 1s;
  m_Streams->Received(1, "<bogus/>");
  EXPECT_NE(std::find(m_Log.begin(), m_Log.end(),
                      "client 1: 15 more complaints about <bogus> not logged"),
            m_Log.end())
      << ::testing::PrintToString(m_Log);
  // What was still counted is told when the client goes.
  m_Streams->Closed(1);
  EXPECT_NE(std::find_if(m_Log.begin(), m_Log.end(),
                         [](const std::string& line) {
                           return line.find("client 1: ") == 0 &&
                                  line.find("more complaints about malformed input not logged") !=
                                      std::string::npos;
                         }),
            m_Log.end())
      << ::testing::PrintToString(m_Log);
}

}  // namespace
}  // namespace kavrel::indi
