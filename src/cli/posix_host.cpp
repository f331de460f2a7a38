#include "cli/posix_host.h"

#include <unistd.h>

#include <thread>

#include "cli/posix_halt_channel.h"
#include "cli/usage_error.h"
#include "identity/driver_identity.h"
#include "platform/apartment_calls.h"
#include "platform/posix/posix_stack.h"
#include "platform/posix/profile/focuser_list.h"
#include "platform/posix/profile/profile_directory.h"
#include "platform/posix/profile/served_focuser_lock.h"
#include "platform/posix/serial/device_access.h"
#include "platform/posix/serial/receive_interrupt.h"
#include "platform/posix/serial/serial_device_lister.h"
#include "settings/settings.h"
#include "simulator/pty_server.h"

namespace kavrel::cli {
namespace {

// The global options as the POSIX services take them, for the focuser
// `name` (the stored spelling): --profile DIR and --device PATH.
PosixOptions ToPosixOptions(const GlobalOptions& options, const std::string& name,
                            int interruptDescriptor) {
  PosixOptions posix;
  if (options.profileDirectory) posix.profileDirectory = *options.profileDirectory;
  posix.devicePath = options.devicePath;
  posix.focuserDriverId = FocuserDriverId(name);
  posix.interruptDescriptor = interruptDescriptor;
  return posix;
}

std::filesystem::path ProfileDirectoryOf(const GlobalOptions& options) {
  return ResolveProfileDirectory(
      options.profileDirectory ? std::optional<std::filesystem::path>(*options.profileDirectory)
                               : std::nullopt);
}

// For a command of one focuser: fails (UsageError) when --focuser is given
// more than once, and with a DriverError naming the focusers there are when
// it names none of them.
PosixOptions ToPosixOptions(const GlobalOptions& options, int interruptDescriptor) {
  if (options.focusers.size() > 1) {
    throw UsageError(
        "This command works on one focuser; --focuser was given " +
            std::to_string(options.focusers.size()) + " times.",
        "Name one, as in: kavrel status --focuser guide (only serve and indi take several).");
  }
  if (options.focusers.empty()) {
    return ToPosixOptions(options, kFirstFocuserName, interruptDescriptor);
  }
  const std::string name =
      FocuserList(ProfileDirectoryOf(options)).Require(options.focusers.front());
  return ToPosixOptions(options, name, interruptDescriptor);
}

int16_t ComPortNumber(PosixServices& services) {
  std::unique_ptr<HelperProfile> profile = services.CreateProfile();
  profile->DeviceType(kDeviceType);
  return settings::ToPort(settings::kComPort, settings::Read(*profile, settings::kComPort));
}

// Given with --device (`overridden`) or mapped in the port table; never the
// /dev/ttyS fallback.
bool DeviceChosenByUser(PosixServices& services, bool overridden) {
  if (overridden) return true;
  try {
    return services.Ports().DevicePath(ComPortNumber(services)).has_value();
  } catch (...) {
    return false;  // the link tells why it cannot name a device
  }
}

class PosixPlatform : public CliPlatform {
 public:
  explicit PosixPlatform(PosixOptions options) : m_Stack(std::move(options)) {}

  std::vector<std::string> Focusers() override { return List().Names(); }
  std::string FocuserName() override {
    for (const std::string& name : Focusers()) {
      if (FocuserDriverId(name) == m_Services.FocuserEntry()) return name;
    }
    return kFirstFocuserName;
  }
  void AddFocuser(const std::string& name) override { List().Add(name); }
  void RemoveFocuser(const std::string& name) override {
    const std::string stored = List().Require(name);
    // Held while the entry goes, so no server starts on it meanwhile.
    const ServedFocuserLock lock(m_Services.ProfileDirectory(), stored,
                                 "kavrel config remove (pid " + std::to_string(::getpid()) + ")");
    List().Remove(stored);
    std::error_code ignored;
    std::filesystem::remove(ServedFocuserLock::PathOf(m_Services.ProfileDirectory(), stored),
                            ignored);
  }

  PlatformServices& Services() override { return m_Services; }
  void Pause(std::chrono::milliseconds duration) override { std::this_thread::sleep_for(duration); }
  void MapPort(int16_t portNumber, const std::string& devicePath) override {
    m_Services.Ports().Map(portNumber, devicePath);
  }
  std::map<int16_t, std::string> PortMap() override { return m_Services.Ports().Entries(); }
  std::string ProfileLocation() override { return m_Services.ProfileDirectory().string(); }
  void SetSetupPresenter(SetupPresenter* presenter) override {
    m_Services.SetSetupPresenter(presenter);
  }
  std::unique_ptr<HaltChannel> OpenHaltChannel(HaltChannel::Handler handler) override {
    return OpenPosixHaltChannel(std::move(handler));
  }
  std::string SchedulingNote() override {
    // Read once the loop runs, which the call through it makes sure of.
    // Asked before any focuser is made here, so no other calls are queued.
    ApartmentQueue queue(m_Apartment);
    ApartmentCalls calls(queue);
    return "event loop: " +
           calls.Wait([&apartment = m_Apartment] { return apartment.Scheduling(); }).Describe();
  }

 protected:
  PosixServices& Posix() { return m_Services; }

 private:
  FocuserList List() const { return FocuserList(m_Services.ProfileDirectory()); }

  PosixStack m_Stack;
  EventLoopApartment& m_Apartment = m_Stack.Apartment();
  PosixServices& m_Services = m_Stack.Services();
};

// Marks the focuser served before anything else is made for it.
class ServedMark {
 public:
  ServedMark(const GlobalOptions& options, const std::string& name, const std::string& servedBy) {
    if (servedBy.empty()) return;
    const std::filesystem::path directory = ProfileDirectoryOf(options);
    m_Lock = std::make_unique<ServedFocuserLock>(directory, name, servedBy);
    // Removed just before the lock was taken: it is not there to serve.
    FocuserList(directory).Require(name);
  }

 private:
  std::unique_ptr<ServedFocuserLock> m_Lock;
};

// Its simulated controller, when asked for, on a pseudo-terminal.
class Simulation {
 public:
  explicit Simulation(const ServedPlatformOptions& served) {
    if (served.simulate) m_Server = std::make_unique<PtyServer>(served.simulator);
  }
  PosixOptions Apply(PosixOptions options) const {
    if (m_Server) {
      options.devicePath = m_Server->DevicePath();
      options.deviceOrigin = "the simulated controller";
    }
    return options;
  }
  std::optional<std::string> Device() const {
    if (!m_Server) return std::nullopt;
    return m_Server->DevicePath();
  }

 private:
  std::unique_ptr<PtyServer> m_Server;
};

// A server's focuser: marked served, its simulator and the interrupt of its
// receives (both outliving the apartment that uses them), then its own
// apartment and services. Its receives watch that interrupt, not the stop
// signals': the server raises it once its callers are stopped.
class ServedPosixPlatform : private ServedMark,
                            private Simulation,
                            private ReceiveInterrupt,
                            public PosixPlatform {
 public:
  ServedPosixPlatform(const GlobalOptions& options, const std::string& name,
                      const ServedPlatformOptions& served,
                      std::shared_ptr<ServerHaltChannels> haltChannels)
      : ServedMark(options, name, served.servedBy),
        Simulation(served),
        PosixPlatform(Apply(ToPosixOptions(options, name, ReceiveInterrupt::Descriptor()))),
        m_Overridden(options.devicePath.has_value()),
        m_HaltChannels(std::move(haltChannels)) {}

  std::optional<std::string> SimulatedDevice() override { return Device(); }
  void InterruptReceives() override { ReceiveInterrupt::Raise(); }
  std::unique_ptr<HaltChannel> OpenHaltChannel(HaltChannel::Handler handler) override {
    if (!m_HaltChannels) return PosixPlatform::OpenHaltChannel(std::move(handler));
    return m_HaltChannels->Open(std::move(handler));
  }
  void WaitForStop(StopSignals& signals) override {
    if (!m_HaltChannels) return PosixPlatform::WaitForStop(signals);
    m_HaltChannels->ServeUntil(signals.WakeDescriptor());
  }
  // Read now, so a later change of the settings shows at the link, not here.
  DeviceToServe DeviceForServer() override {
    if (const std::optional<std::string> simulated = Device()) {
      return {"Device: " + *simulated + ", the simulated controller", false};
    }
    try {
      const SerialDevice device = Posix().Resolver().Choose(ComPortNumber(Posix()));
      const bool chosen = DeviceChosenByUser(Posix(), m_Overridden);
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

 private:
  bool m_Overridden = false;
  std::shared_ptr<ServerHaltChannels> m_HaltChannels;  // none: channels on a thread of their own
};

}  // namespace

std::unique_ptr<CliPlatform> PosixHost::OpenPlatform(const GlobalOptions& options) {
  return std::make_unique<PosixPlatform>(ToPosixOptions(options, m_InterruptDescriptor));
}

std::unique_ptr<CliPlatform> PosixHost::OpenServedPlatform(const GlobalOptions& options,
                                                           const std::string& focuserName,
                                                           const ServedPlatformOptions& served) {
  std::shared_ptr<ServerHaltChannels> haltChannels;
  if (served.haltChannelsOnWaitingThread) {
    // One loop for every focuser of this server.
    haltChannels = m_ServerHaltChannels.lock();
    if (!haltChannels) {
      haltChannels = std::make_shared<ServerHaltChannels>();
      m_ServerHaltChannels = haltChannels;
    }
  }
  return std::make_unique<ServedPosixPlatform>(options, focuserName, served,
                                               std::move(haltChannels));
}

std::vector<std::string> PosixHost::FocuserNames(const GlobalOptions& options) {
  return FocuserList(ProfileDirectoryOf(options)).Names();
}

std::string PosixHost::StoredFocuserName(const GlobalOptions& options, const std::string& typed) {
  return FocuserList(ProfileDirectoryOf(options)).Require(typed);
}

std::optional<DeviceOwner> PosixHost::OwnerOf(const std::string& devicePath) {
  const std::optional<DeviceAccess> access = ReadDeviceAccess(devicePath);
  if (!access) return std::nullopt;
  return DeviceOwner{access->user, access->group, access->mode};
}

std::vector<DeviceListEntry> PosixHost::SerialDevicesPresent() {
  return ListSerialDevices(ResolveDeviceDirectory(std::nullopt));
}

std::optional<HolderHaltReply> PosixHost::AskHolderToHalt(const std::string& devicePath) {
  return AskPosixHolderToHalt(devicePath);
}

std::vector<PortHolder> PosixHost::PortHolders(const std::string& devicePath) {
  return PosixPortHolders(devicePath);
}

}  // namespace kavrel::cli
