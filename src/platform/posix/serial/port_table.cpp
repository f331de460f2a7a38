#include "platform/posix/serial/port_table.h"

#include "driver/errors.h"
#include "platform/posix/profile/utf8.h"

namespace kavrel {

PortTable::PortTable(std::filesystem::path directory, std::string deviceType)
    : m_File(std::move(directory), std::move(deviceType)) {}

std::optional<std::string> PortTable::DevicePath(int16_t portNumber) const {
  auto ports = m_File.Load().ports;
  auto entry = ports.find(portNumber);
  if (entry == ports.end()) return std::nullopt;
  return entry->second;
}

std::map<int16_t, std::string> PortTable::Entries() const { return m_File.Load().ports; }

void PortTable::Map(int16_t portNumber, const std::string& devicePath) {
  if (devicePath.empty() || devicePath.front() != '/' || !IsValidUtf8(devicePath)) {
    throw DriverError(errors::kProfileFailure, errors::kProfileSource,
                      "Cannot map port " + std::to_string(portNumber) + " to \"" + devicePath +
                          "\": the device must be an absolute path such as /dev/ttyUSB0.");
  }
  m_File.Update([&](ProfileDocument& document) { document.ports[portNumber] = devicePath; });
}

void PortTable::Unmap(int16_t portNumber) {
  m_File.Update([&](ProfileDocument& document) { document.ports.erase(portNumber); });
}

}  // namespace kavrel
