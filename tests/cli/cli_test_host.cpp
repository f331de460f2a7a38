#include "cli_test_host.h"

#include "platform/forwarding_serial.h"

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

}  // namespace

CliTestHost::CliTestHost() = default;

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

int CliTestHost::Run(const std::vector<std::string>& arguments) {
  Console console{out, err, outIsTerminal};
  CommandLine commandLine(*this, console, interrupt);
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
