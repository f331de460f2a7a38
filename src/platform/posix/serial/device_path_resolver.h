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
  // `overrideOrigin` says where the override came from ("given with --device",
  // "the simulated controller").
  DevicePathResolver(std::optional<std::string> deviceOverride, std::optional<PortTable> portTable,
                     std::string overrideOrigin = "given with --device")
      : m_DeviceOverride(std::move(deviceOverride)),
        m_PortTable(std::move(portTable)),
        m_OverrideOrigin(std::move(overrideOrigin)) {}

  // Fails for a number below 1 that the port table does not map.
  std::string Resolve(int16_t portNumber) const { return Choose(portNumber).path; }
  // The device with how it was chosen: "given with --device", "the port
  // table's entry for COM Port 3" or "the default for COM Port 1".
  SerialDevice Choose(int16_t portNumber) const;
  // Every port number opens the override in this run.
  bool Overridden() const { return m_DeviceOverride.has_value(); }

 private:
  std::optional<std::string> m_DeviceOverride;
  std::optional<PortTable> m_PortTable;
  std::string m_OverrideOrigin;
};

}  // namespace kavrel
