#include "platform/posix/serial/device_path_resolver.h"

#include "errors/errors.h"

namespace kavrel {

SerialDevice DevicePathResolver::Choose(int16_t portNumber) const {
  const std::string port = "COM Port " + std::to_string(portNumber);
  if (m_DeviceOverride) return {*m_DeviceOverride, m_OverrideOrigin};
  if (m_PortTable) {
    if (auto mapped = m_PortTable->DevicePath(portNumber)) {
      return {*mapped, "the port table's entry for " + port};
    }
  }
  if (portNumber < 1) {
    throw DriverError(errors::kSerialFailure, errors::kSerialSource,
                      "Port number " + std::to_string(portNumber) +
                          " names no serial device: numbers start at 1 (port n is /dev/ttyS{n-1} "
                          "unless the port table maps it).");
  }
  return {"/dev/ttyS" + std::to_string(portNumber - 1), "the default for " + port};
}

}  // namespace kavrel
