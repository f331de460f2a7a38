#include "cli_test_host.h"

#include "cli/commands/optional_commands.h"
#include "errors/errors.h"
#include "platform/forwarding_serial.h"
#include "platform/forwarding_services.h"
#include "platform/testing/model_serial.h"

namespace kavrel::cli::testing {
namespace {

// The scripted port, naming the device a real one would have opened.
class SerialWithContext : public ForwardingSerial {
 public:
  SerialWithContext(std::unique_ptr<HelperSerial> inner, std::string context)
      : ForwardingSerial(std::move(inner)), m_Context(std::move(context)) {}
  std::string DeviceContext() const override { return m_Context; }

 private:
  std::string m_Context;
};

class TestPlatform : public CliPlatform {
 public:
  explicit TestPlatform(CliTestHost& host) : m_Host(host) {}

  PlatformServices& Services() override { return m_Host.services; }
  void Pause(std::chrono::milliseconds duration) override {
    m_Host.services.apartment.Advance(duration);
    ++m_Host.pauses;
    if (m_Host.onPause) m_Host.onPause(m_Host.pauses);
  }
  void MapPort(int16_t portNumber, const std::string& devicePath) override {
    m_Host.ports[portNumber] = devicePath;
  }
  std::map<int16_t, std::string> PortMap() override { return m_Host.ports; }
  std::string ProfileLocation() override { return "(memory)"; }
  std::unique_ptr<HaltChannel> OpenHaltChannel(HaltChannel::Handler handler) override {
    return m_Host.openHaltChannel ? m_Host.openHaltChannel(std::move(handler)) : nullptr;
  }

 private:
  CliTestHost& m_Host;
};

// As a server's POSIX port watches its interrupt: once the server has
// interrupted its receives, a wait for a reply ends at once.
class StopCutSerial : public ForwardingSerial {
 public:
  StopCutSerial(std::unique_ptr<HelperSerial> inner, const bool& interrupted)
      : ForwardingSerial(std::move(inner)), m_Interrupted(interrupted) {}
  std::string ReceiveTerminated(const std::string& terminator) override {
    if (m_Interrupted) {
      throw DriverError(errors::kInterrupted, errors::kSerialSource,
                        "The wait for a reply from the virtual controller was interrupted.");
    }
    return ForwardingSerial::ReceiveTerminated(terminator);
  }

 private:
  const bool& m_Interrupted;
};

// The test services as a server reaches them: through the serving
// apartment, and on the simulated controller when there is one.
class ServedServices : public ForwardingServices {
 public:
  ServedServices(CliTestHost& host) : ForwardingServices(host.services), m_Host(host) {}
  Apartment& GetApartment() override { return m_Apartment; }
  std::unique_ptr<HelperSerial> CreateSerial() override {
    if (!m_Host.model) return Inner().CreateSerial();
    return std::make_unique<StopCutSerial>(
        std::make_unique<kavrel::testing::ModelSerial>(
            *m_Host.model, [&apartment = m_Host.services.apartment] { return apartment.Now(); }),
        m_Host.receivesInterrupted);
  }
  ServingApartment& Serving() { return m_Apartment; }

 private:
  CliTestHost& m_Host;
  ServingApartment m_Apartment{m_Host.services.apartment};
};

// Past it a server under test is taken to be stuck.
constexpr std::chrono::seconds kPatience{20};

class ServedTestPlatform : public TestPlatform {
 public:
  explicit ServedTestPlatform(CliTestHost& host)
      : TestPlatform(host), m_Host(host), m_Services(host) {}

  PlatformServices& Services() override { return m_Services; }
  void InterruptReceives() override { m_Host.receivesInterrupted = true; }
  std::optional<std::string> SimulatedDevice() override {
    if (!m_Host.model) return std::nullopt;
    return "(the virtual controller)";
  }
  // Turn by turn, at each arrival of work from the server's threads or
  // after a short while without: the test looks at what arrived before it
  // runs.
  void WaitForStop(StopSignals& signals) override {
    ServingApartment& serving = m_Services.Serving();
    auto idleSince = std::chrono::steady_clock::now();
    while (true) {
      serving.TakeIn();
      if (m_Host.whileServing) m_Host.whileServing(serving);
      if (signals.Requested()) return;
      serving.RunArrived();
      if (serving.AwaitArrival(std::chrono::milliseconds(10))) {
        idleSince = std::chrono::steady_clock::now();
      } else if (std::chrono::steady_clock::now() - idleSince > kPatience) {
        throw DriverError(errors::kUnexpected, errors::kComponentSource,
                          "The server under test was idle and never asked to stop.");
      }
    }
  }

 private:
  CliTestHost& m_Host;
  ServedServices m_Services;
};

}  // namespace

StopSignals& ProcessStopSignals() {
  static StopSignals signals;
  return signals;
}

CliTestHost::CliTestHost() : stopSignals(ProcessStopSignals()) {}

std::unique_ptr<CliPlatform> CliTestHost::OpenPlatform(const GlobalOptions& options) {
  lastOptions = options;
  auto serial = std::make_unique<kavrel::testing::ScriptedSerial>(
      kavrel::testing::ReplyTable(replies), [this] { return services.apartment.Now(); });
  m_SerialLogs.push_back(serial->SharedEvents());
  if (arrangeSerial) arrangeSerial(*serial);
  if (deviceContext.empty()) {
    services.nextSerial = std::move(serial);
  } else {
    services.nextSerial = std::make_unique<SerialWithContext>(std::move(serial), deviceContext);
  }
  return std::make_unique<TestPlatform>(*this);
}

std::unique_ptr<CliPlatform> CliTestHost::OpenServedPlatform(const GlobalOptions& options,
                                                             const std::string& /*focuserName*/,
                                                             const ServedPlatformOptions& served) {
  model = served.simulate ? std::make_unique<ControllerModel>(served.simulator) : nullptr;
  // The scripted port, for a server of no simulated controller.
  OpenPlatform(options);
  return std::make_unique<ServedTestPlatform>(*this);
}

int CliTestHost::Run(const std::vector<std::string>& arguments) {
  Console console{out, err, outIsTerminal};
  CommandLine commandLine(*this, console, stopSignals);
  if (servers) {
    AddServeCommand(commandLine);
    AddIndiCommand(commandLine);
  }
  return commandLine.Run(arguments);
}

std::vector<std::string> CliTestHost::Frames() const {
  std::vector<std::string> frames;
  for (const auto& log : m_SerialLogs) {
    for (const auto& event : *log) {
      if (event.operation == kavrel::testing::SerialOperation::Transmit) {
        frames.push_back(event.text);
      }
    }
  }
  return frames;
}

bool CliTestHost::SerialClosedLast() const {
  return !m_SerialLogs.empty() && !m_SerialLogs.back()->empty() &&
         m_SerialLogs.back()->back().operation == kavrel::testing::SerialOperation::Close;
}

}  // namespace kavrel::cli::testing
