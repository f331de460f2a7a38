// Which device a serial port number opens: the --device override when given,
// else the port table's entry, else /dev/ttyS{n-1} (COM1 is /dev/ttyS0).
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "platform/posix/serial/port_table.h"
#include "platform/posix/serial/posix_serial.h"

namespace kavrel {

class DevicePathResolver {
 public:
  DevicePathResolver(std::optional<std::string> deviceOverride, std::optional<PortTable> portTable)
      : m_DeviceOverride(std::move(deviceOverride)), m_PortTable(std::move(portTable)) {}

  // Fails for a number below 1 that the port table does not map.
  std::string Resolve(int16_t portNumber) const { return Choose(portNumber).path; }
  // The device with how it was chosen: "given with --device", "the port
  // table's entry for COM Port 3" or "the default for COM Port 1".
  SerialDevice Choose(int16_t portNumber) const;

 private:
  std::optional<std::string> m_DeviceOverride;
  std::optional<PortTable> m_PortTable;
};

}  // namespace kavrel
