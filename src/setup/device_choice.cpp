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
  // An entry for a device that is not plugged in stays on offer, for its own port only.
  if (offer.tableEntry && !Present(offer.devices, *offer.tableEntry)) {
    offer.devices.push_back({*offer.tableEntry, *offer.tableEntry + " (not present)"});
  }
  return offer;
}

std::string InEffectText(const ResolvedDevice& device) {
  return "Opens now: " + device.path + " (" + device.origin + ")";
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
