// The setup forms' serial devices on POSIX: what the device directory holds,
// what a port number opens (--device, the port table or /dev/ttyS{n-1}), and
// a choice stored in the port table of the profile file.
#pragma once

#include <filesystem>

#include "platform/posix/serial/device_path_resolver.h"
#include "platform/posix/serial/port_table.h"
#include "platform/serial_device_choices.h"

namespace kavrel {

class PosixDeviceChoices : public SerialDeviceChoices {
 public:
  PosixDeviceChoices(std::filesystem::path deviceDirectory, DevicePathResolver resolver,
                     PortTable ports)
      : m_DeviceDirectory(std::move(deviceDirectory)),
        m_Resolver(std::move(resolver)),
        m_Ports(std::move(ports)) {}

  std::vector<DeviceListEntry> List() const override;
  bool Exists(const std::string& path) const override;
  ResolvedDevice InEffect(int16_t portNumber) const override;
  std::optional<std::string> TableEntry(int16_t portNumber) const override;
  void Choose(int16_t portNumber, const std::string& path) override;

 private:
  std::filesystem::path m_DeviceDirectory;
  DevicePathResolver m_Resolver;
  PortTable m_Ports;
};

}  // namespace kavrel
