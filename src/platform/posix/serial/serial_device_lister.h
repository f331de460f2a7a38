// The serial devices present on this machine, for the setup forms: the links
// in serial/by-id (named after the adapter, stable across replugging), then
// the ttyUSB*, ttyACM* and ttyS* nodes, each family in number order. The
// device directory is /dev unless $KAVREL_DEVICE_DIR or the caller names
// another (tests list a tree they made).
#pragma once

#include <filesystem>
#include <optional>
#include <vector>

#include "platform/serial_device_choices.h"

namespace kavrel {

inline constexpr const char* kDeviceDirectoryVariable = "KAVREL_DEVICE_DIR";

std::filesystem::path ResolveDeviceDirectory(
    const std::optional<std::filesystem::path>& directoryOption);

// Paths are inside `deviceDirectory`; a by-id entry's name adds the node it
// links to, as in "usb-FTDI_FT232R-if00-port0 (ttyUSB0)". Nothing readable
// gives an empty list.
std::vector<DeviceListEntry> ListSerialDevices(const std::filesystem::path& deviceDirectory);

}  // namespace kavrel
