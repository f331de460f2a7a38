#include "cli/serve_wiring.h"

#include <sys/resource.h>

#include <cerrno>
#include <memory>
#include <mutex>
#include <system_error>

#include "alpaca/request_guard.h"
#include "alpaca/serve.h"
#include "cli/commands/halt_channel_holder.h"
#include "cli/error_advice.h"
#include "cli/posix_halt_channel.h"
#include "cli/posix_options.h"
#include "cli/wire_format.h"
#include "driver/driver_identity.h"
#include "platform/posix/host_addresses.h"
#include "platform/posix/posix_stack.h"
#include "platform/tracing_services.h"
#include "settings/settings.h"
#include "simulator/pty_server.h"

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

// Which device the first client's connect will open, and why; read now, so
// a later change of the settings shows at the link, not here. A device the
// user chose (with --device or in the port table) is also checked at start
// for a motor left running; the /dev/ttyS fallback nobody chose is left alone.
struct DeviceToServe {
  std::string line;
  bool chosen = false;
};

int16_t ComPortNumber(PosixServices& services) {
  std::unique_ptr<HelperProfile> profile = services.CreateProfile();
  profile->DeviceType(kDeviceType);
  return settings::ToPort(settings::kComPort, settings::Read(*profile, settings::kComPort));
}

DeviceToServe ReadDeviceToServe(PosixServices& services, bool overridden) {
  try {
    const int16_t port = ComPortNumber(services);
    const SerialDevice device = services.Resolver().Choose(port);
    const bool chosen = DeviceChosenByUser(services, overridden);
    return {"Device: " + device.path + ", " + device.origin +
                (chosen ? " (checked now for a motor left running, opened at the first connect)"
                        : " (opened at the first connect)"),
            chosen};
  } catch (...) {
    return {
        "Device: none can be named yet: " + ToDriverError(std::current_exception()).Description(),
        false};
  }
}

}  // namespace

bool DeviceChosenByUser(PosixServices& services, bool overridden) {
  if (overridden) return true;
  try {
    return services.Ports().DevicePath(ComPortNumber(services)).has_value();
  } catch (...) {
    return false;  // the link tells why it cannot name a device
  }
}

int RunServe(const ServeOptions& options, const GlobalOptions& global, Console& console,
             StopSignals& stopSignals) {
  RaiseOpenFileLimit();
  std::unique_ptr<PtyServer> simulator;
  PosixOptions posix = ToPosixOptions(global);
  if (options.simulate) {
    simulator = std::make_unique<PtyServer>(options.simulator);
    posix.devicePath = simulator->DevicePath();
    posix.deviceOrigin = "the simulated controller";
    console.out << "Simulated controller on " << simulator->DevicePath() << std::endl;
  }
  ArmedStopSignals armed(stopSignals);
  // From the stop on, a receive from a silent controller ends at once, so
  // the driver's thread is free for the halt and the unlink.
  posix.interruptDescriptor = stopSignals.WakeDescriptor();
  PosixStack stack(posix);
  EventLoopApartment& apartment = stack.Apartment();
  PosixServices& services = stack.Services();
  const DeviceToServe device =
      simulator ? DeviceToServe{"Device: " + simulator->DevicePath() + ", the simulated controller"}
                : ReadDeviceToServe(services, posix.devicePath.has_value());
  console.out << device.line << std::endl;

  // Trace lines and request lines come from several threads; one at a time.
  std::mutex errorMutex;
  std::unique_ptr<TracingServices> traced;
  if (global.trace) {
    const auto start = apartment.Now();
    traced = std::make_unique<TracingServices>(
        services,
        [&console, &errorMutex, start](const WireEvent& event) {
          std::lock_guard lock(errorMutex);
          console.err << "trace " << FormatWireEvent(event, start) << std::endl;
        },
        [&console, &errorMutex](const std::string& remark) {
          std::lock_guard lock(errorMutex);
          console.err << "trace note: " << remark << std::endl;
        });
  }
  alpaca::AlpacaOptions alpaca = options.alpaca;
  if (options.logRequests) {
    alpaca.requestLog = [&console, &errorMutex](const std::string& line) {
      std::lock_guard lock(errorMutex);
      console.err << line << std::endl;
    };
  }
  alpaca.notice = [&console, &errorMutex](const std::string& line) {
    std::lock_guard lock(errorMutex);
    console.err << line << std::endl;
  };
  alpaca.haltMotorLeftRunningAtStart = device.chosen;
  if (alpaca::IsWildcardAddress(alpaca.bindAddress)) {
    alpaca.hostName = HostName();
    alpaca.hostAddresses = HostAddresses(alpaca.bindAddress.find(':') != std::string::npos);
  }
  // kavrel halt in another shell reaches this server while it holds the port.
  HaltChannelHolder remoteHalts(OpenPosixHaltChannel, alpaca.notice);
  HaltChannelServices channelled(traced ? *traced : static_cast<PlatformServices&>(services),
                                 remoteHalts);
  alpaca.focuserHosted = [&remoteHalts](HostedFocuser* focuser) {
    if (focuser != nullptr) {
      remoteHalts.Attach(*focuser);
    } else {
      remoteHalts.Detach();
    }
  };
  try {
    alpaca::RunAlpacaServer(alpaca, channelled, console.out, console.err,
                            [&stopSignals] { stopSignals.Wait(); });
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
