#include "setup/device_choice.h"

#include <algorithm>

namespace kavrel {
namespace {

bool Present(const std::vector<DeviceListEntry>& devices, const std::string& path) {
  return std::any_of(devices.begin(), devices.end(),
                     [&](const DeviceListEntry& device) { return device.path == path; });
}

}  // namespace

DeviceOffer OfferDevices(const SerialDeviceChoices& choices, int16_t portNumber) {
  DeviceOffer offer;
  offer.portNumber = portNumber;
  offer.devices = choices.List();
  offer.tableEntry = choices.TableEntry(portNumber);
  offer.inEffect = InEffectText(choices.InEffect(portNumber));
  // The port's own entry stays on offer when the list lacks it: by its path
  // where it exists (a pseudo-terminal is no ttyUSB or ttyS), said to be
  // absent where it is not plugged in.
  if (offer.tableEntry && !Present(offer.devices, *offer.tableEntry)) {
    const std::string& entry = *offer.tableEntry;
    offer.devices.push_back({entry, entry + (choices.Exists(entry) ? "" : " (not present)")});
  }
  return offer;
}

std::string InEffectText(const ResolvedDevice& device) {
  return "Opens now: " + device.path + " (" + device.origin + ")";
}

std::string PickedInEffectText(const ResolvedDevice& now, int16_t portNumber,
                               std::string_view picked) {
  const std::string port = "COM Port " + std::to_string(portNumber);
  if (now.namedForRun) {
    return InEffectText(now) + "; after OK, " + port + " opens " + std::string(picked) +
           " in runs that name no device";
  }
  return "Opens after OK: " + std::string(picked) + " (picked here for " + port + ")";
}

std::string DeviceLabel(std::optional<int16_t> portNumber) {
  return portNumber ? "Device for COM" + std::to_string(*portNumber) + ":" : "Device:";
}

DevicePick JudgePick(const SerialDeviceChoices& choices, int16_t portNumber,
                     const std::string& path) {
  if (path.empty() || choices.TableEntry(portNumber) == path) return DevicePick::kLeavesTable;
  return Present(choices.List(), path) ? DevicePick::kChangesTable : DevicePick::kNotOffered;
}

}  // namespace kavrel
