// The serial device a setup form offers for a COM port, where the platform
// names devices by path: the devices present, plus the port's own port-table
// entry when the list lacks it (marked absent only when it does not exist); what the port opens now
// and why; and what saving a pick does. The terminal form and the web setup page both follow these
// rules, so a pick one of them refuses the other refuses too. A form checks the pick before it
// saves anything, saves, then maps the pick in the port table.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/serial_device_choices.h"

namespace kavrel {

struct DeviceOffer {
  int16_t portNumber = 0;
  // The devices present, then the port's table entry when it is absent.
  std::vector<DeviceListEntry> devices;
  std::optional<std::string> tableEntry;
  // "Opens now: PATH (why)".
  std::string inEffect;
};

DeviceOffer OfferDevices(const SerialDeviceChoices& choices, int16_t portNumber);
std::string InEffectText(const ResolvedDevice& device);
// What the port opens once `picked` (a device that changes the table) is
// stored: the pick, or, where this run names its own device, the device of
// this run and the pick for the runs after.
std::string PickedInEffectText(const ResolvedDevice& now, int16_t portNumber,
                               std::string_view picked);
// "Device for COM3:", or "Device:" while no port is selected.
std::string DeviceLabel(std::optional<int16_t> portNumber);

enum class DevicePick {
  kLeavesTable,   // no pick, or the port's own entry
  kChangesTable,  // a device present
  kNotOffered,    // anything else, such as another port's absent device
};

DevicePick JudgePick(const SerialDeviceChoices& choices, int16_t portNumber,
                     const std::string& path);

}  // namespace kavrel
