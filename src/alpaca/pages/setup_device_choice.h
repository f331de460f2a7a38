// The setup page's serial device, where the platform names devices by path:
// under the COM port, a list of the devices present for the selected COM port
// and what that port opens now; on OK the pick is mapped in the port table.
// Each entry of the port list carries what its port opens, now and after a
// pick, so the page's script can follow a change of port or of device
// without asking the server.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "platform/serial_device_choices.h"

namespace kavrel::alpaca {

inline constexpr const char* kDeviceField = "lbDevice";
// Stands for the picked device's path in an entry's data-picked-in-effect.
inline constexpr const char* kPickedDevicePlaceholder = "{device}";

// Attributes for the port list's entry of `portNumber`.
std::string PortEntryAttributes(const SerialDeviceChoices& choices, int16_t portNumber);
// The device block, for the port selected when the page was made.
std::string DeviceChoiceHtml(const SerialDeviceChoices& choices, std::optional<int> lbPort);
// Whether saving `path` for `portNumber` changes the port table: not for an
// empty path or the port's own entry. A path that is neither that nor a
// device present is refused with a ParameterError.
bool DeviceChoiceChangesTable(const SerialDeviceChoices& choices, int16_t portNumber,
                              const std::string& path);

}  // namespace kavrel::alpaca
