#include "alpaca/serve.h"

#include <memory>
#include <string>

#include "alpaca/alpaca_server.h"
#include "alpaca/api/device_api.h"
#include "alpaca/focuser_notice.h"
#include "alpaca/request_guard.h"
#include "driver/hosted_focuser.h"
#include "platform/posix/asio/bind_address.h"
#include "platform/tracing_services.h"

namespace kavrel::alpaca {
namespace {

std::string Address(const std::string& host, int port) {
  const bool ipv6 = host.find(':') != std::string::npos;
  return "http://" + (ipv6 ? "[" + host + "]" : host) + ":" + std::to_string(port) + "/";
}

// Where a browser can open the pages: the bound address, or for a wildcard
// bind every address of this host (0.0.0.0 opens nothing), and its name
// where the Host rule lets it through.
void PrintAddresses(const AlpacaOptions& options, int port, bool discovery, std::ostream& out) {
  const std::string discoveryText = discovery ? ", discovery on" : ", discovery off";
  if (!IsWildcardAddress(options.bindAddress)) {
    const std::string address = Address(options.bindAddress, port);
    out << "Alpaca server on " << address << " (control page), setup at " << address << "setup"
        << discoveryText << std::endl;
    return;
  }
  out << "Alpaca server on every address of this host, port " << port
      << " (control page at /, setup at /setup)" << discoveryText << std::endl;
  const HostRules rules{options.bindAddress, port, options.allowedHostNames};
  if (!options.hostName.empty()) {
    if (HostAllowed(options.hostName + ":" + std::to_string(port), rules)) {
      out << "  " << Address(options.hostName, port) << std::endl;
    } else {
      out << "  " << options.hostName << " (this host's name): add --allow-host "
          << options.hostName << " to open the pages by name" << std::endl;
    }
  }
  for (const std::string& address : options.hostAddresses) {
    out << "  " << Address(address, port) << std::endl;
  }
}

}  // namespace

void PrintStartLines(const AlpacaOptions& options, int port, bool discovery,
                     const std::vector<std::string>& focuserNames, std::ostream& out,
                     std::ostream& warnings) {
  PrintAddresses(options, port, discovery, out);
  if (focuserNames.size() > 1) {
    for (size_t index = 0; index < focuserNames.size(); ++index) {
      out << "  focuser/" << index << ": " << focuserNames[index] << std::endl;
    }
  }
  if (!IsLoopbackAddress(options.bindAddress)) warnings << kNoAuthenticationWarning << std::endl;
}

void RunAlpacaServer(const AlpacaOptions& options, PlatformServices& services, std::ostream& out,
                     std::ostream& warnings, const std::function<void()>& waitForStop) {
  RunAlpacaServer(options, {{kDeviceName, services, options.haltMotorLeftRunningAtStart}}, out,
                  warnings, waitForStop);
}

namespace {

// One focuser as the server holds it: its wire record, the services that
// record it, and the Focuser on its apartment.
struct HostedDevice {
  HostedDevice(const FocuserToServe& focuser, const AlpacaOptions& options, bool several)
      : name(focuser.name),
        traced(focuser.services, [this](const WireEvent& event) { wire.Record(event); }),
        // A restarted server (systemd restarts a killed one) must not report
        // a motor still running to its old target as still; the control page
        // and Alpaca clients see the focuser move.
        hosted(traced, {.haltMotorFoundMoving = true,
                        .readPositionWhileMoving = true,
                        .notice = Named(options.notice, several),
                        .instance = several ? focuser.name : std::string()}) {}
  HostedDevice(const HostedDevice&) = delete;
  HostedDevice& operator=(const HostedDevice&) = delete;

  std::function<void(const std::string&)> Named(std::function<void(const std::string&)> notice,
                                                bool several) const {
    return NamedNotice(std::move(notice), name, several);
  }

  std::string name;
  WireRecorder wire;
  TracingServices traced;
  HostedFocuser hosted;
};

}  // namespace

void RunAlpacaServer(const AlpacaOptions& options, const std::vector<FocuserToServe>& focusers,
                     std::ostream& out, std::ostream& warnings,
                     const std::function<void()>& waitForStop) {
  const bool several = focusers.size() > 1;
  std::vector<std::unique_ptr<HostedDevice>> devices;
  std::vector<RoutedDevice> routed;
  for (const FocuserToServe& focuser : focusers) {
    devices.push_back(std::make_unique<HostedDevice>(focuser, options, several));
    HostedDevice& device = *devices.back();
    routed.push_back(
        {device.name, device.traced, device.hosted.Object(), device.hosted.Queue(), &device.wire});
  }
  {
    // Declared after the Focusers: the server stops before they go.
    AlpacaServer server(std::move(routed), options);
    server.Start();
    // After the server's own waits for the drivers' threads (their UniqueIDs),
    // so a silent controller holds up nothing but its own clients' calls.
    for (size_t index = 0; index < focusers.size(); ++index) {
      if (focusers[index].haltMotorLeftRunningAtStart) {
        devices[index]->hosted.HaltMotorLeftRunning(devices[index]->Named(options.notice, several));
      }
    }
    std::vector<std::string> names;
    for (const FocuserToServe& focuser : focusers) names.push_back(focuser.name);
    PrintStartLines(options, server.Port(), server.DiscoveryPort() != 0, names, out, warnings);
    waitForStop();
    out << "Stopping." << std::endl;
  }
}

}  // namespace kavrel::alpaca
