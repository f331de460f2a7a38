#include "cli/serve_wiring.h"

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <mutex>
#include <system_error>

#include "alpaca/serve.h"
#include "cli/commands/halt_channel_holder.h"
#include "cli/error_advice.h"
#include "cli/posix_halt_channel.h"
#include "cli/posix_options.h"
#include "cli/usage_error.h"
#include "cli/wire_format.h"
#include "driver/driver_identity.h"
#include "platform/posix/asio/bind_address.h"
#include "platform/posix/host_addresses.h"
#include "platform/posix/posix_stack.h"
#include "platform/posix/profile/focuser_list.h"
#include "platform/posix/profile/profile_directory.h"
#include "platform/posix/profile/served_focuser_lock.h"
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

namespace {

// The focusers this run serves, by their stored names, in device order.
std::vector<std::string> FocusersToServe(const ServeOptions& options, const GlobalOptions& global) {
  const std::filesystem::path directory =
      ResolveProfileDirectory(ToPosixOptions(global, kFirstFocuserName).profileDirectory);
  const FocuserList list(directory);
  std::vector<std::string> names;
  if (global.focusers.empty()) {
    names = list.Names();
  } else {
    for (const std::string& typed : global.focusers) {
      const std::string name = list.Require(typed);
      if (std::find(names.begin(), names.end(), name) != names.end()) {
        throw UsageError("--focuser " + typed + " is given twice.",
                         "Name each focuser once; the order gives the device numbers.");
      }
      names.push_back(name);
    }
  }
  if (options.simulate && options.simulateCount > 0) {
    if (static_cast<size_t>(options.simulateCount) > names.size()) {
      throw UsageError("--simulate " + std::to_string(options.simulateCount) + " needs " +
                           std::to_string(options.simulateCount) + " focusers; " +
                           (global.focusers.empty() ? "the profile has " : "--focuser names ") +
                           std::to_string(names.size()) + ".",
                       "Add them first, as in: kavrel config add guide");
    }
    names.resize(static_cast<size_t>(options.simulateCount));
  }
  if (names.size() > 1 && global.devicePath) {
    throw UsageError("--device names one device, and this serve has " +
                         std::to_string(names.size()) + " focusers.",
                     "Give each focuser its device in its port table (kavrel config port 1 PATH "
                     "--focuser NAME), or serve one: kavrel --device PATH serve --focuser NAME");
  }
  return names;
}

// One focuser's own platform: its simulator, apartment thread and services.
struct FocuserPlatform {
  FocuserPlatform(const std::string& focuserName, PosixOptions posix,
                  std::unique_ptr<PtyServer> simulated)
      : name(focuserName), simulator(std::move(simulated)), stack(std::move(posix)) {}
  std::string name;
  std::unique_ptr<PtyServer> simulator;
  PosixStack stack;
};

}  // namespace

int RunServe(const ServeOptions& options, const GlobalOptions& global, Console& console,
             StopSignals& stopSignals) {
  RaiseOpenFileLimit();
  const std::vector<std::string> names = FocusersToServe(options, global);
  const bool several = names.size() > 1;
  const std::filesystem::path directory =
      ResolveProfileDirectory(ToPosixOptions(global, kFirstFocuserName).profileDirectory);
  // Held while this server runs: `kavrel config remove` is refused meanwhile,
  // and so is a second server of the same focuser.
  std::vector<std::unique_ptr<ServedFocuserLock>> locks;
  for (const std::string& name : names) {
    locks.push_back(std::make_unique<ServedFocuserLock>(
        directory, name, "kavrel serve (pid " + std::to_string(::getpid()) + ")"));
  }
  // Removed just before the lock was taken: it is not there to serve.
  const FocuserList list(directory);
  for (const std::string& name : names) list.Require(name);

  ArmedStopSignals armed(stopSignals);
  std::vector<std::unique_ptr<FocuserPlatform>> platforms;
  for (const std::string& name : names) {
    PosixOptions posix = ToPosixOptions(global, name);
    std::unique_ptr<PtyServer> simulator;
    if (options.simulate) {
      simulator = std::make_unique<PtyServer>(options.simulator);
      posix.devicePath = simulator->DevicePath();
      posix.deviceOrigin = "the simulated controller";
      console.out << (several ? "Focuser " + name + ": simulated controller on "
                              : std::string("Simulated controller on "))
                  << simulator->DevicePath() << std::endl;
    }
    // From the stop on, a receive from a silent controller ends at once, so
    // each driver's thread is free for the halt and the unlink.
    posix.interruptDescriptor = stopSignals.WakeDescriptor();
    platforms.push_back(
        std::make_unique<FocuserPlatform>(name, std::move(posix), std::move(simulator)));
  }

  // Trace lines and request lines come from several threads; one at a time.
  std::mutex errorMutex;
  std::vector<std::unique_ptr<TracingServices>> traced;
  // Every focuser's halt channel on one loop, run by this thread while it
  // waits for the stop.
  ServerHaltChannels haltChannels;
  std::vector<std::unique_ptr<HaltChannelHolder>> holders;
  std::vector<std::unique_ptr<HaltChannelServices>> channels;
  std::vector<alpaca::FocuserToServe> focusers;
  for (const auto& platform : platforms) {
    PosixServices& services = platform->stack.Services();
    const DeviceToServe device =
        platform->simulator ? DeviceToServe{"Device: " + platform->simulator->DevicePath() +
                                            ", the simulated controller"}
                            : ReadDeviceToServe(services, global.devicePath.has_value());
    console.out << (several ? "Focuser " + platform->name + ": " : std::string()) << device.line
                << std::endl;
    PlatformServices* served = &services;
    if (global.trace) {
      const auto start = platform->stack.Apartment().Now();
      const std::string prefix = several ? platform->name + " " : std::string();
      traced.push_back(std::make_unique<TracingServices>(
          services,
          [&console, &errorMutex, start, prefix](const WireEvent& event) {
            std::lock_guard lock(errorMutex);
            console.err << "trace " << prefix << FormatWireEvent(event, start) << std::endl;
          },
          [&console, &errorMutex, prefix](const std::string& remark) {
            std::lock_guard lock(errorMutex);
            console.err << "trace " << prefix << "note: " << remark << std::endl;
          }));
      served = traced.back().get();
    }
    // kavrel halt in another shell reaches this server while it holds the
    // focuser's port; each focuser answers for its own device.
    const std::string noticePrefix = several ? "focuser " + platform->name + ": " : std::string();
    HaltChannelHolder& remoteHalts = *holders.emplace_back(std::make_unique<HaltChannelHolder>(
        [&haltChannels](HaltChannel::Handler handler) {
          return haltChannels.Open(std::move(handler));
        },
        [&console, &errorMutex, noticePrefix](const std::string& line) {
          std::lock_guard lock(errorMutex);
          console.err << noticePrefix << line << std::endl;
        }));
    PlatformServices& channelled =
        *channels.emplace_back(std::make_unique<HaltChannelServices>(*served, remoteHalts));
    focusers.push_back(
        {platform->name, channelled, device.chosen, [&remoteHalts](HostedFocuser* focuser) {
           if (focuser != nullptr) {
             remoteHalts.Attach(*focuser);
           } else {
             remoteHalts.Detach();
           }
         }});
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
  if (IsWildcardAddress(alpaca.bindAddress)) {
    alpaca.hostName = HostName();
    alpaca.hostAddresses = HostAddresses(alpaca.bindAddress.find(':') != std::string::npos);
  }
  try {
    alpaca::RunAlpacaServer(alpaca, focusers, console.out, console.err,
                            [&stopSignals, &haltChannels] {
                              haltChannels.ServeUntil(stopSignals.WakeDescriptor());
                            });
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
