#include "cli/posix_host.h"

#include <unistd.h>

#include <thread>

#include "cli/posix_halt_channel.h"
#include "cli/posix_options.h"
#include "platform/apartment_calls.h"
#include "platform/posix/posix_stack.h"
#include "platform/posix/profile/focuser_list.h"
#include "platform/posix/profile/served_focuser_lock.h"
#include "platform/posix/serial/device_access.h"
#include "platform/posix/serial/serial_device_lister.h"

namespace kavrel::cli {
namespace {

PosixOptions WithInterrupt(PosixOptions options, int interruptDescriptor) {
  options.interruptDescriptor = interruptDescriptor;
  return options;
}

class PosixPlatform : public CliPlatform {
 public:
  PosixPlatform(const GlobalOptions& options, int interruptDescriptor)
      : m_Stack(WithInterrupt(ToPosixOptions(options), interruptDescriptor)) {}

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

 private:
  FocuserList List() const { return FocuserList(m_Services.ProfileDirectory()); }

  PosixStack m_Stack;
  EventLoopApartment& m_Apartment = m_Stack.Apartment();
  PosixServices& m_Services = m_Stack.Services();
};

}  // namespace

std::unique_ptr<CliPlatform> PosixHost::OpenPlatform(const GlobalOptions& options) {
  return std::make_unique<PosixPlatform>(options, m_InterruptDescriptor);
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
