// What the commands get from the system they run on. A CliHost opens one
// CliPlatform per command run from the global options: the services a
// Focuser is built on, a way to let time pass while waiting for a move, and
// the port table. A server (serve, indi) opens one per focuser it serves,
// for that focuser. The real host uses the POSIX services and the event
// loop; tests use the virtual clock and the in-memory store.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "cli/error_advice.h"
#include "cli/global_options.h"
#include "cli/halt_channel.h"
#include "errors/errors.h"
#include "platform/platform_services.h"
#include "platform/posix/stop_signals.h"
#include "setup/setup_presenter.h"
#include "simulator/controller_config.h"

namespace kavrel::cli {

// How a server's focuser is opened.
struct ServedPlatformOptions {
  // On a simulated controller of its own instead of a device.
  bool simulate = false;
  ControllerConfig simulator;
  // Marks the focuser as served by this process for as long as the platform
  // lives ("kavrel serve (pid 12)"): `config remove` and a second server of
  // it are refused meanwhile. Empty: not marked.
  std::string servedBy;
  // The halt channels of the served focusers are served by the thread that
  // waits for the stop (WaitForStop), so they cost the server no thread of
  // their own; for a server whose main thread has nothing else to do.
  bool haltChannelsOnWaitingThread = false;
};

// Which device a server's first link opens, and why ("Device: /dev/ttyUSB0,
// given with --device"); `chosen` when the user chose it (with --device or
// in the port table, never a fallback nobody chose), so that a motor left
// running there is halted at the start.
struct DeviceToServe {
  std::string line;
  bool chosen = false;
};

class CliPlatform {
 public:
  virtual ~CliPlatform() = default;

  virtual PlatformServices& Services() = 0;
  // Lets `duration` pass for the apartment while the caller waits: a sleep on
  // a real clock, an advance of a virtual one.
  virtual void Pause(std::chrono::milliseconds duration) = 0;
  // COM port number -> device path, as `kavrel config port N PATH` sets it.
  virtual void MapPort(int16_t portNumber, const std::string& devicePath) = 0;
  virtual std::map<int16_t, std::string> PortMap() = 0;
  // Where the settings are kept, for people reading `kavrel config`.
  virtual std::string ProfileLocation() = 0;
  // The presenter a Focuser's SetupDialog shows its form with; without one,
  // SetupDialog says that no form can be shown here.
  virtual void SetSetupPresenter(SetupPresenter* /*presenter*/) {}
  // The focusers of the profile, the first first, and the one this platform
  // was opened for.
  virtual std::vector<std::string> Focusers() { return {"Kavrel"}; }
  virtual std::string FocuserName() { return "Kavrel"; }
  // `kavrel config add NAME` and `config remove NAME`; the remove is refused
  // while a server serves the focuser.
  virtual void AddFocuser(const std::string& name) { throw NoFocuserList(name); }
  virtual void RemoveFocuser(const std::string& name) { throw NoFocuserList(name); }
  // What the driver's thread got of real-time scheduling, for the trace;
  // empty where there is nothing to say.
  virtual std::string SchedulingNote() { return {}; }
  // The channel through which other processes ask this one to halt while it
  // holds a port; none where the host offers no such channel.
  virtual std::unique_ptr<HaltChannel> OpenHaltChannel(HaltChannel::Handler /*handler*/) {
    return nullptr;
  }
  // For a server: its simulated controller's device, when it has one.
  virtual std::optional<std::string> SimulatedDevice() { return std::nullopt; }
  virtual DeviceToServe DeviceForServer() { return {"Device: the host's own", false}; }
  // Blocks a server's main thread until `signals` have a request. Where the
  // apartment runs on a thread of its own this only waits; where it runs on
  // its owner's thread (a virtual clock) this is where it runs.
  virtual void WaitForStop(StopSignals& signals) { signals.Wait(); }
  // For a server: ends every wait for a reply on this focuser's ports, now
  // and from then on, so its thread is free at once for the halt. A stop
  // signal alone does not: the server stops its callers first, or the calls
  // queued behind a cut-short receive would start and fail with
  // "interrupted" instead of hearing that the server stops.
  virtual void InterruptReceives() {}

 private:
  static DriverError NoFocuserList(const std::string& name) {
    return DriverError(errors::kProfileFailure, errors::kProfileSource,
                       "This profile store keeps one focuser; \"" + name + "\" cannot be changed.");
  }
};

// Also what the advice after a failure may look up on this system.
class CliHost : public AdviceSource {
 public:
  virtual std::unique_ptr<CliPlatform> OpenPlatform(const GlobalOptions& options) = 0;
  // The platform of the focuser `focuserName` (its stored name) for a server.
  virtual std::unique_ptr<CliPlatform> OpenServedPlatform(const GlobalOptions& options,
                                                          const std::string& focuserName,
                                                          const ServedPlatformOptions& served) = 0;
  // The focusers of the profile, the first first.
  virtual std::vector<std::string> FocuserNames(const GlobalOptions& /*options*/) {
    return {"Kavrel"};
  }
  // The stored name of the focuser typed as `typed`; fails with a
  // DriverError naming the focusers there are when there is none.
  virtual std::string StoredFocuserName(const GlobalOptions& options, const std::string& typed) {
    for (const std::string& name : FocuserNames(options)) {
      if (name == typed) return name;
    }
    throw DriverError(errors::kProfileFailure, errors::kProfileSource,
                      "This profile has no focuser \"" + typed + "\".");
  }
  std::optional<DeviceOwner> OwnerOf(const std::string& /*devicePath*/) override {
    return std::nullopt;
  }
  std::vector<DeviceListEntry> SerialDevicesPresent() override { return {}; }
  // Asks the process that holds `devicePath` to halt, and waits for its
  // answer; nothing when no holder listens. Fails with a DriverError when a
  // holder is there but cannot be asked (another user's, silent).
  virtual std::optional<HolderHaltReply> AskHolderToHalt(const std::string& /*devicePath*/) {
    return std::nullopt;
  }
  // The other processes that have `devicePath` open, as far as this user may see.
  virtual std::vector<PortHolder> PortHolders(const std::string& /*devicePath*/) { return {}; }
};

}  // namespace kavrel::cli
