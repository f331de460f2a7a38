// The INDI front end from the byte stream on: two clients' streams, cut into
// pieces of any size and mixed with the messages of a real session (connect,
// moves, aborts, disconnects) so that the fuzzer gets deep, through the stream
// reader to the device and a driver on the simulated controller, with the
// virtual clock moving between pieces. Whatever comes in, everything the
// device writes is well-formed INDI, and once the clock has run on no
// property is left Busy: every move ended exactly once.
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "driver/focuser.h"
#include "fuzz_input.h"
#include "indi/client_streams.h"
#include "indi/driver_calls.h"
#include "indi/focuser_device.h"
#include "indi/stream_reader.h"
#include "platform/testing/model_serial.h"
#include "platform/testing/test_services.h"
#include "platform/testing/virtual_apartment_caller.h"
#include "simulator/controller_model.h"

namespace kavrel::fuzz {
namespace {

using namespace std::chrono_literals;

constexpr std::string_view kSession[] = {
    "<getProperties version='1.7'/>",
    "<getProperties version='1.7' device='Kavrel' name='ABS_FOCUS_POSITION'/>",
    "<newSwitchVector device='Kavrel' name='CONNECTION'><oneSwitch name='CONNECT'>On</oneSwitch>"
    "</newSwitchVector>",
    "<newSwitchVector device='Kavrel' name='CONNECTION'><oneSwitch "
    "name='DISCONNECT'>On</oneSwitch></newSwitchVector>",
    "<newNumberVector device='Kavrel' name='ABS_FOCUS_POSITION'><oneNumber "
    "name='FOCUS_ABSOLUTE_POSITION'>",
    "</oneNumber></newNumberVector>",
    "<newNumberVector device='Kavrel' name='REL_FOCUS_POSITION'><oneNumber "
    "name='FOCUS_RELATIVE_POSITION'>",
    "<newNumberVector device='Kavrel' name='FOCUS_TIMER'><oneNumber name='FOCUS_TIMER_VALUE'>",
    "<newSwitchVector device='Kavrel' name='FOCUS_ABORT_MOTION'><oneSwitch "
    "name='ABORT'>On</oneSwitch></newSwitchVector>",
    "<newSwitchVector device='Kavrel' name='FOCUS_MOTION'><oneSwitch "
    "name='FOCUS_OUTWARD'>On</oneSwitch></newSwitchVector>",
    "<newTextVector device='Kavrel' name='DEVICE_PORT'><oneText name='PORT'>/dev/x</oneText>"
    "</newTextVector>",
    "<newSwitchVector device='Kavrel' name='CONFIG_PROCESS'><oneSwitch "
    "name='CONFIG_PURGE'>On</oneSwitch></newSwitchVector>",
    "20100",
    "-5",
    "1e9",
    "&amp;",
    "<!DOCTYPE x>",
    "<",
    ">",
    "\n"};

// Reads back what the device wrote and remembers each property's last state.
class Listener : public indi::Transport {
 public:
  Listener() {
    for (indi::ClientId client : {1, 2}) {
      m_Readers[client] = std::make_unique<indi::StreamReader>(
          [this, client](const indi::XmlElement& message) { Heard(client, message); },
          [](const std::string&) {
            Require(false, "the device wrote XML that does not read back");
          });
    }
  }
  void Write(indi::ClientId client, const std::string& bytes) override {
    Require(client == 1 || client == 2, "a write to a client that never was");
    m_Readers[client]->Feed(bytes);
  }
  void Forget(indi::ClientId client) { m_States[client].clear(); }
  bool AnyBusy() const {
    for (const auto& [client, states] : m_States) {
      for (const auto& [name, state] : states) {
        if (state == "Busy") return true;
      }
    }
    return false;
  }

 private:
  void Heard(indi::ClientId client, const indi::XmlElement& message) {
    const std::string* name = message.Attribute("name");
    if (message.name == "delProperty" && name) m_States[client].erase(*name);
    const std::string* state = message.Attribute("state");
    if (name && state) m_States[client][*name] = *state;
  }
  std::map<indi::ClientId, std::unique_ptr<indi::StreamReader>> m_Readers;
  std::map<indi::ClientId, std::map<std::string, std::string>> m_States;
};

}  // namespace
}  // namespace kavrel::fuzz

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace kavrel;
  using namespace kavrel::fuzz;
  FuzzInput input(data, size);
  ControllerConfig config;
  if (input.Byte() % 4 == 0) config.mode = ControllerMode::kTimed;
  config.fastSpeed = 20000;
  testing::TestServices services;
  ControllerModel model(config);
  services.nextSerial = std::make_unique<testing::ModelSerial>(
      model, [&services] { return services.apartment.Now(); });
  Listener listener;
  {
    // As `kavrel indi` runs it: the position is read at every poll of a move.
    FocuserOptions options;
    options.readPositionWhileMoving = true;
    Focuser focuser(services, options);
    ApartmentQueue queue(services.apartment);
    testing::VirtualApartmentCaller caller(services.apartment);
    indi::ClientStreams streams(listener, indi::StreamLimits{2048, 4});
    indi::DriverCalls calls(queue, focuser, caller, caller.Clock());
    indi::FocuserDevice device(
        {}, calls, services, streams, [] { return std::chrono::system_clock::time_point(); },
        [](const std::string&) {});
    streams.Attach(device);
    device.Start();
    streams.Opened(1);
    streams.Opened(2);
    bool open[3] = {false, true, true};
    while (!input.Empty()) {
      const indi::ClientId client = 1 + input.Choice(2);
      switch (input.Choice(5)) {
        case 0:
          streams.Received(client, input.Text());
          break;
        case 1:
          streams.Received(client, kSession[input.Choice(std::size(kSession))]);
          break;
        case 2:
          services.apartment.Advance(std::chrono::milliseconds(input.Byte() * 20));
          break;
        case 3:
          if (open[client]) {
            streams.Closed(client);
            listener.Forget(client);
          } else {
            streams.Opened(client);
          }
          open[client] = !open[client];
          break;
        default:
          services.apartment.RunPosted();
          break;
      }
    }
    // Long enough for the longest move the session can start at slow speed.
    services.apartment.AdvanceUntil(
        [&] { return !focuser.IsMoving() && !device.MotionInProgress(); }, 600s);
    services.apartment.Advance(1s);
    Require(!device.MotionInProgress(), "a move never ended");
    Require(!listener.AnyBusy(), "a property was left Busy");
  }
  return 0;
}
