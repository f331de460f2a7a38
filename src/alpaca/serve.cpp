#include "alpaca/serve.h"

#include <string>

#include "alpaca/alpaca_server.h"
#include "alpaca/request_guard.h"
#include "driver/hosted_focuser.h"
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
void PrintStartLines(const AlpacaOptions& options, int port, bool discovery, std::ostream& out) {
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

void RunAlpacaServer(const AlpacaOptions& options, PlatformServices& services, std::ostream& out,
                     std::ostream& warnings, const std::function<void()>& waitForStop) {
  WireRecorder wire;
  TracingServices traced(services, [&wire](const WireEvent& event) { wire.Record(event); });
  // A restarted server (systemd restarts a killed one) must not report a
  // motor still running to its old target as still; the control page and
  // Alpaca clients see the focuser move.
  HostedFocuser focuser(
      traced,
      {.haltMotorFoundMoving = true, .readPositionWhileMoving = true, .notice = options.notice});
  struct Hosted {
    Hosted(const AlpacaOptions& options, HostedFocuser& focuser) : told(options.focuserHosted) {
      if (told) told(&focuser);
    }
    ~Hosted() {
      if (told) told(nullptr);
    }
    std::function<void(HostedFocuser*)> told;
  } hosted(options, focuser);
  // Declared after the Focuser: the server stops before the Focuser goes.
  AlpacaServer server(traced, focuser.Object(), &wire, options);
  server.Start();
  // After the server's own waits for the driver's thread (its UniqueID), so
  // a silent controller holds up nothing but the clients' calls.
  if (options.haltMotorLeftRunningAtStart) focuser.HaltMotorLeftRunning(options.notice);
  PrintStartLines(options, server.Port(), server.DiscoveryPort() != 0, out);
  if (!IsLoopbackAddress(options.bindAddress)) warnings << kNoAuthenticationWarning << std::endl;
  waitForStop();
  out << "Stopping." << std::endl;
}

}  // namespace kavrel::alpaca
