#include "platform/posix/serial/posix_device_choices.h"

#include <filesystem>
#include <system_error>

#include "platform/posix/serial/serial_device_lister.h"

namespace kavrel {

std::vector<DeviceListEntry> PosixDeviceChoices::List() const {
  return ListSerialDevices(m_DeviceDirectory);
}

bool PosixDeviceChoices::Exists(const std::string& path) const {
  std::error_code error;
  return std::filesystem::exists(path, error);
}

ResolvedDevice PosixDeviceChoices::InEffect(int16_t portNumber) const {
  const SerialDevice device = m_Resolver.Choose(portNumber);
  return {device.path, device.origin, m_Resolver.Overridden()};
}

std::optional<std::string> PosixDeviceChoices::TableEntry(int16_t portNumber) const {
  return m_Ports.DevicePath(portNumber);
}

void PosixDeviceChoices::Choose(int16_t portNumber, const std::string& path) {
  m_Ports.Map(portNumber, path);
}

}  // namespace kavrel
