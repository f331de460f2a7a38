#include "cli/serve_wiring.h"

#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <sstream>
#include <system_error>

#include "alpaca/alpaca_server.h"
#include "alpaca/serve.h"
#include "cli/error_advice.h"
#include "cli/served_focusers.h"
#include "cli/server_host.h"
#include "platform/posix/asio/bind_address.h"
#include "platform/posix/host_addresses.h"

namespace kavrel::cli {
namespace {

// Servers are often started with a low soft limit of open files and a high
// hard one; 1,000 connections need the room. Process-wide, so done here
// rather than in the server.
void RaiseOpenFileLimit() {
  rlimit limit{};
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0) return;
  if (limit.rlim_cur < limit.rlim_max) {
    rlimit raised = limit;
    raised.rlim_cur = limit.rlim_max;
    setrlimit(RLIMIT_NOFILE, &raised);
  }
}

// The Alpaca protocol over the host's focusers: each one's wire recorded for
// its control page, one server in front of them all.
class AlpacaProtocol : public ServedProtocol {
 public:
  AlpacaProtocol(ServerHost& host, alpaca::AlpacaOptions options, Console& console)
      : m_Host(host), m_Options(std::move(options)), m_Console(console) {
    std::vector<alpaca::RoutedDevice> routed;
    for (const auto& served : host.Focusers()) {
      WireRecorder& wire = *m_Wires.emplace_back(std::make_unique<WireRecorder>());
      m_Listening.push_back(
          served->AddWireListener([&wire](const WireEvent& event) { wire.Record(event); }));
      routed.push_back({served->Name(), served->Services(), served->Focuser().Object(),
                        served->Focuser().Queue(), &wire});
      m_Names.push_back(served->Name());
    }
    m_Server = std::make_unique<alpaca::AlpacaServer>(std::move(routed), m_Options);
  }

  void Start() override {
    m_Server->Start();
    // After the server's own waits for the drivers' threads (their
    // UniqueIDs), so a silent controller holds up nothing but its own
    // clients' calls.
    m_Host.HaltMotorsLeftRunning();
    // The warning goes the way of every line on standard error.
    std::ostringstream warnings;
    alpaca::PrintStartLines(m_Options, m_Server->Port(), m_Server->DiscoveryPort() != 0, m_Names,
                            m_Console.out, warnings);
    std::istringstream lines(warnings.str());
    for (std::string line; std::getline(lines, line);) m_Host.Log(line);
  }
  void StopCallers() override { m_Server->StopCallers(); }
  void StopLoop() override { m_Server->StopServing(); }

 private:
  ServerHost& m_Host;
  alpaca::AlpacaOptions m_Options;
  Console& m_Console;
  std::vector<std::string> m_Names;
  // Declared before the server, which reads them until it goes.
  std::vector<std::unique_ptr<WireRecorder>> m_Wires;
  std::vector<std::shared_ptr<void>> m_Listening;
  std::unique_ptr<alpaca::AlpacaServer> m_Server;
};

}  // namespace

int RunServe(const ServeOptions& options, CommandContext& context) {
  RaiseOpenFileLimit();
  Console& console = context.console;
  ServerHostOptions hostOptions;
  hostOptions.focusers =
      FocusersToServe(context, options.simulate ? options.simulateCount : 0, "serve");
  hostOptions.platform.simulate = options.simulate;
  hostOptions.platform.simulator = options.simulator;
  // Held while this server runs: `kavrel config remove` is refused
  // meanwhile, and so is a second server of the same focuser.
  hostOptions.platform.servedBy = "kavrel serve (pid " + std::to_string(::getpid()) + ")";
  // The main thread only waits for the stop: it serves kavrel halt from
  // another shell meanwhile, apart from the network thread, whose work a
  // client or an unread log can hold up.
  hostOptions.platform.haltChannelsOnWaitingThread = true;
  hostOptions.announce = [&console](const std::string& line) { console.out << line << std::endl; };
  // The trace, the request log and the notices come from the drivers' and
  // the network's threads: a standard error nobody reads must not hold them.
  hostOptions.logThread = true;
  ServerHost host(context, std::move(hostOptions));
  const bool several = host.Several();
  for (const auto& served : host.Focusers()) {
    const std::string named = several ? "Focuser " + served->Name() + ": " : std::string();
    if (const std::optional<std::string> device = served->Platform().SimulatedDevice()) {
      console.out << (several ? named + "simulated controller on "
                              : std::string("Simulated controller on "))
                  << *device << std::endl;
    }
  }
  for (const auto& served : host.Focusers()) {
    console.out << (several ? "Focuser " + served->Name() + ": " : std::string())
                << served->Device().line << std::endl;
  }

  alpaca::AlpacaOptions alpaca = options.alpaca;
  if (options.logRequests) alpaca.requestLog = host.LogLine();
  alpaca.notice = host.LogLine();
  if (IsWildcardAddress(alpaca.bindAddress)) {
    alpaca.hostName = HostName();
    alpaca.hostAddresses = HostAddresses(alpaca.bindAddress.find(':') != std::string::npos);
  }
  try {
    AlpacaProtocol protocol(host, alpaca, console);
    host.Serve(protocol);
  } catch (const DriverError& error) {
    if (error.Cause() != std::generic_category().message(EADDRINUSE)) throw;
    const int next = alpaca.port < 65535 ? alpaca.port + 1 : 11111;
    throw AdvisedError(error, {"hint: another program (perhaps another kavrel serve) holds port " +
                               std::to_string(alpaca.port) +
                               "; stop it, or choose another port with --port, as in: kavrel "
                               "serve --port " +
                               std::to_string(next)});
  }
  return 0;
}

}  // namespace kavrel::cli
