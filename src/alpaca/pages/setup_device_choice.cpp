#include "alpaca/pages/setup_device_choice.h"

#include <algorithm>
#include <vector>

#include "alpaca/api/parameters.h"
#include "alpaca/pages/html.h"

namespace kavrel::alpaca {
namespace {

std::string InEffectText(const ResolvedDevice& device) {
  return "Opens now: " + device.path + " (" + device.origin + ")";
}

std::string Option(const std::string& value, const std::string& text, bool selected) {
  return "<option value=\"" + EscapeHtml(value) + "\"" + (selected ? " selected" : "") + ">" +
         EscapeHtml(text) + "</option>";
}

}  // namespace

std::string PortEntryAttributes(const SerialDeviceChoices& choices, int16_t portNumber) {
  return " data-in-effect=\"" + EscapeHtml(InEffectText(choices.InEffect(portNumber))) +
         "\" data-table-entry=\"" + EscapeHtml(choices.TableEntry(portNumber).value_or("")) + "\"";
}

std::string DeviceChoiceHtml(const SerialDeviceChoices& choices, std::optional<int> lbPort) {
  std::vector<DeviceListEntry> devices = choices.List();
  std::string tableEntry;
  std::string inEffect;
  if (lbPort) {
    const auto portNumber = static_cast<int16_t>(*lbPort + 1);
    inEffect = InEffectText(choices.InEffect(portNumber));
    tableEntry = choices.TableEntry(portNumber).value_or("");
  }
  const auto present = [&](const std::string& path) {
    return std::any_of(devices.begin(), devices.end(),
                       [&](const DeviceListEntry& device) { return device.path == path; });
  };
  // An entry for a device that is not plugged in stays on offer.
  if (!tableEntry.empty() && !present(tableEntry)) {
    devices.push_back({tableEntry, tableEntry + " (not present)"});
  }
  std::string html = "<div class=\"device-choice\" id=\"deviceChoice\"><label for=\"" +
                     std::string(kDeviceField) + "\" id=\"deviceLabel\">" +
                     (lbPort ? "Device for COM" + std::to_string(*lbPort + 1) + ":" : "Device:") +
                     "</label> <select id=\"" + kDeviceField + "\" name=\"" + kDeviceField +
                     "\" form=\"setupForm\">" +
                     Option("", "(no port table entry)", tableEntry.empty());
  for (const DeviceListEntry& device : devices) {
    html += Option(device.path, device.name, device.path == tableEntry);
  }
  return html + "</select><p id=\"deviceInEffect\">" + EscapeHtml(inEffect) + "</p></div>\n";
}

bool DeviceChoiceChangesTable(const SerialDeviceChoices& choices, int16_t portNumber,
                              const std::string& path) {
  if (path.empty()) return false;
  if (choices.TableEntry(portNumber) == path) return false;
  const std::vector<DeviceListEntry> devices = choices.List();
  if (std::none_of(devices.begin(), devices.end(),
                   [&](const DeviceListEntry& device) { return device.path == path; })) {
    throw ParameterError(std::string(kDeviceField) + " is not a serial device of this machine: \"" +
                         path + "\"");
  }
  return true;
}

}  // namespace kavrel::alpaca
