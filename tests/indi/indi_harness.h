// One INDI device over the Focuser on the virtual clock, with the controller
// model behind a ModelSerial: the test thread is the apartment and the
// device's thread at once, so every driver call and every answer runs when
// the test advances the clock. The Focuser has the options `kavrel indi`
// gives it: the position is read at every poll of a move. Clients are numbered; what each receives
// is kept as parsed messages and as one-line summaries for tables of cases.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "driver/focuser.h"
#include "indi/client_streams.h"
#include "indi/driver_calls.h"
#include "indi/focuser_device.h"
#include "indi/stream_reader.h"
#include "platform/testing/fake_device_choices.h"
#include "platform/testing/model_serial.h"
#include "platform/testing/test_services.h"
#include "platform/testing/virtual_apartment_caller.h"
#include "platform/tracing_services.h"
#include "simulator/controller_model.h"

namespace kavrel::indi::testing {

using namespace std::chrono_literals;

using kavrel::testing::FakeDeviceChoices;

class DeviceTestServices : public kavrel::testing::TestServices {
 public:
  SerialDeviceChoices* GetSerialDeviceChoices() override { return &choices; }
  FakeDeviceChoices choices;
};

class RecordingTransport : public Transport {
 public:
  void Write(ClientId client, const std::string& bytes) override { written[client] += bytes; }
  std::map<ClientId, std::string> written;
};

// The position read at every poll of a move, as `kavrel indi` asks for it.
inline FocuserOptions LivePosition() {
  FocuserOptions options;
  options.readPositionWhileMoving = true;
  return options;
}

class IndiHarness {
 public:
  // `stored` are settings in the profile store before the device starts.
  explicit IndiHarness(ControllerConfig config = {},
                       const std::map<std::string, std::string>& stored = {},
                       FocuserOptions options = LivePosition());
  ~IndiHarness();

  // A client that connects and, as every client does first, asks for all
  // properties (what that brings is dropped); `ask` false: one that never asks.
  void Open(ClientId client, bool ask = true);
  void Close(ClientId client) { m_Streams->Closed(client); }
  // Feeds the client's bytes and runs what they caused, without moving time.
  void Send(ClientId client, const std::string& xml);
  void Advance(std::chrono::milliseconds duration) { services.apartment.Advance(duration); }
  // Advances until the driver's motion has ended and the device has said so.
  void RunUntilIdle();

  // Everything the client received since the last call, as parsed messages.
  std::vector<XmlElement> Received(ClientId client);
  // The same as one line each: "setNumberVector ABS_FOCUS_POSITION Busy
  // FOCUS_ABSOLUTE_POSITION=20000 | message", "delProperty FOCUS_MAX",
  // "message <text>". The settings' properties are left out unless asked
  // for: the tables of motion and linking need not repeat them.
  std::vector<std::string> Summaries(ClientId client, bool withSettings = false);
  // Frames the driver sent since the last call.
  std::vector<std::string> Frames();
  const std::vector<std::string>& Log() const { return m_Log; }

  void Connect(ClientId client = 1);

  FocuserDevice& Device() { return *m_Device; }
  Focuser& Driver() { return *m_Focuser; }

  DeviceTestServices services;
  // Every frame of the Focuser's port, for DEBUG: "sent :GP#", "received 4E20#".
  WireTrace wireTrace;
  ControllerModel model;
  kavrel::testing::ModelSerial* port = nullptr;

 private:
  kavrel::testing::VirtualApartmentCaller m_Caller{services.apartment};
  ApartmentQueue m_Queue{services.apartment};
  TracingServices m_Traced{
      services, [this](const WireEvent& event) {
        wireTrace.Report((event.direction == WireEvent::Direction::Sent ? "sent " : "received ") +
                         event.text);
      }};
  std::unique_ptr<Focuser> m_Focuser;
  RecordingTransport m_Transport;
  std::unique_ptr<ClientStreams> m_Streams;
  std::unique_ptr<DriverCalls> m_Calls;
  std::unique_ptr<FocuserDevice> m_Device;
  std::vector<std::string> m_Log;
};

// "setNumberVector NAME State MEMBER=value ... | message"; a set that moves
// a number's limits adds "(min to max)" after its value.
std::string Summary(const XmlElement& message);
// A connect request as KStars sends it: both members, CONNECT On.
std::string ConnectRequest(const std::string& device = "Kavrel");
std::string DisconnectRequest(const std::string& device = "Kavrel");
std::string NumberRequest(const std::string& property, const std::string& member,
                          const std::string& value, const std::string& device = "Kavrel");
std::string SwitchRequest(const std::string& property, const std::string& member,
                          const std::string& device = "Kavrel");
std::string AbortRequest(const std::string& device = "Kavrel");

}  // namespace kavrel::indi::testing
