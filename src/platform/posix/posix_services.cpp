#include "platform/posix/posix_services.h"

#include "platform/posix/profile/profile_directory.h"
#include "platform/posix/profile/toml_profile.h"
#include "platform/posix/serial/posix_serial.h"
#include "platform/posix/serial/serial_device_lister.h"

namespace kavrel {

PosixServices::PosixServices(Apartment& apartment, PosixOptions options)
    : m_Apartment(apartment),
      m_ProfileDirectory(ResolveProfileDirectory(options.profileDirectory)),
      m_FocuserDriverId(std::move(options.focuserDriverId)),
      m_DevicePath(std::move(options.devicePath)),
      m_DeviceOrigin(std::move(options.deviceOrigin)),
      m_InterruptDescriptor(options.interruptDescriptor),
      m_DeviceChoices(ResolveDeviceDirectory(std::nullopt), Resolver(), Ports()) {}

DevicePathResolver PosixServices::Resolver() const {
  return DevicePathResolver(m_DevicePath, Ports(), m_DeviceOrigin);
}

std::unique_ptr<HelperSerial> PosixServices::CreateSerial() {
  return std::make_unique<PosixSerial>(
      [resolver = Resolver()](int16_t portNumber) { return resolver.Choose(portNumber); },
      m_InterruptDescriptor);
}

std::unique_ptr<HelperProfile> PosixServices::CreateProfile() {
  return std::make_unique<TomlProfile>(m_ProfileDirectory, m_FocuserDriverId);
}

}  // namespace kavrel
