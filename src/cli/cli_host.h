// What the commands get from the system they run on. A CliHost opens one
// CliPlatform per command run from the global options: the services a
// Focuser is built on, a way to let time pass while waiting for a move, and
// the port table. The real host uses the POSIX services and the event loop;
// tests use the virtual clock and the in-memory store.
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
#include "setup/setup_presenter.h"

namespace kavrel::cli {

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
