#include "platform/posix/serial/port_table.h"

#include <charconv>

#include "errors/errors.h"
#include "platform/posix/profile/focuser_list.h"
#include "platform/posix/profile/utf8.h"

namespace kavrel {
namespace {

bool IsFirst(const std::string& focuserDriverId) { return focuserDriverId == kDriverId; }

}  // namespace

PortTable::PortTable(std::filesystem::path directory, std::string deviceType,
                     std::string focuserDriverId)
    : m_File(std::move(directory), std::move(deviceType)),
      m_FocuserDriverId(std::move(focuserDriverId)) {}

std::map<int16_t, std::string> PortTable::Read(const ProfileDocument& document) const {
  if (IsFirst(m_FocuserDriverId)) return document.ports;
  std::map<int16_t, std::string> ports;
  const auto driver = document.drivers.find(m_FocuserDriverId);
  if (driver == document.drivers.end()) return ports;
  const auto table = driver->second.subKeys.find(kPortsSubKey);
  if (table == driver->second.subKeys.end()) return ports;
  for (const auto& [key, path] : table->second) {
    int number = 0;
    const auto [end, error] = std::from_chars(key.data(), key.data() + key.size(), number);
    // An entry that names no port number was not written by us; it opens nothing.
    if (error != std::errc() || end != key.data() + key.size() || number < INT16_MIN ||
        number > INT16_MAX) {
      continue;
    }
    ports[static_cast<int16_t>(number)] = path;
  }
  return ports;
}

std::optional<std::string> PortTable::DevicePath(int16_t portNumber) const {
  auto ports = Entries();
  auto entry = ports.find(portNumber);
  if (entry == ports.end()) return std::nullopt;
  return entry->second;
}

std::map<int16_t, std::string> PortTable::Entries() const { return Read(m_File.Load()); }

void PortTable::Map(int16_t portNumber, const std::string& devicePath) {
  if (devicePath.empty() || devicePath.front() != '/' || !IsValidUtf8(devicePath)) {
    throw DriverError(errors::kProfileFailure, errors::kProfileSource,
                      "Cannot map port " + std::to_string(portNumber) + " to \"" + devicePath +
                          "\": the device must be an absolute path such as /dev/ttyUSB0.");
  }
  m_File.Update([&](ProfileDocument& document) {
    if (IsFirst(m_FocuserDriverId)) {
      document.ports[portNumber] = devicePath;
    } else {
      document.drivers[m_FocuserDriverId].subKeys[kPortsSubKey][std::to_string(portNumber)] =
          devicePath;
    }
  });
}

void PortTable::Unmap(int16_t portNumber) {
  m_File.Update([&](ProfileDocument& document) {
    if (IsFirst(m_FocuserDriverId)) {
      document.ports.erase(portNumber);
      return;
    }
    const auto driver = document.drivers.find(m_FocuserDriverId);
    if (driver == document.drivers.end()) return;
    const auto table = driver->second.subKeys.find(kPortsSubKey);
    if (table == driver->second.subKeys.end()) return;
    table->second.erase(std::to_string(portNumber));
    if (table->second.empty()) driver->second.subKeys.erase(table);
  });
}

}  // namespace kavrel
