#include "alpaca/pages/setup_device_choice.h"

#include "alpaca/api/parameters.h"
#include "alpaca/pages/html.h"
#include "setup/device_choice.h"

namespace kavrel::alpaca {
namespace {

std::string Option(const std::string& value, const std::string& text, bool selected) {
  return "<option value=\"" + EscapeHtml(value) + "\"" + (selected ? " selected" : "") + ">" +
         EscapeHtml(text) + "</option>";
}

}  // namespace

std::string PortEntryAttributes(const SerialDeviceChoices& choices, int16_t portNumber) {
  const ResolvedDevice now = choices.InEffect(portNumber);
  return " data-in-effect=\"" + EscapeHtml(InEffectText(now)) + "\" data-picked-in-effect=\"" +
         EscapeHtml(PickedInEffectText(now, portNumber, kPickedDevicePlaceholder)) +
         "\" data-table-entry=\"" + EscapeHtml(choices.TableEntry(portNumber).value_or("")) + "\"";
}

std::string DeviceChoiceHtml(const SerialDeviceChoices& choices, std::optional<int> lbPort) {
  std::optional<int16_t> portNumber;
  DeviceOffer offer;
  if (lbPort) {
    portNumber = static_cast<int16_t>(*lbPort + 1);
    offer = OfferDevices(choices, *portNumber);
  } else {
    offer.devices = choices.List();
  }
  const std::string tableEntry = offer.tableEntry.value_or("");
  std::string html = "<div class=\"element device-choice\" id=\"deviceChoice\"><label for=\"" +
                     std::string(kDeviceField) + "\" id=\"deviceLabel\">" +
                     DeviceLabel(portNumber) + "</label> <select id=\"" + kDeviceField +
                     "\" name=\"" + kDeviceField + "\" form=\"setupForm\">" +
                     Option("", "(no port table entry)", tableEntry.empty());
  for (const DeviceListEntry& device : offer.devices) {
    html += Option(device.path, device.name, device.path == tableEntry);
  }
  return html + "</select><p id=\"deviceInEffect\">" + EscapeHtml(offer.inEffect) + "</p></div>\n";
}

bool DeviceChoiceChangesTable(const SerialDeviceChoices& choices, int16_t portNumber,
                              const std::string& path) {
  switch (JudgePick(choices, portNumber, path)) {
    case DevicePick::kLeavesTable:
      return false;
    case DevicePick::kChangesTable:
      return true;
    case DevicePick::kNotOffered:
      break;
  }
  throw ParameterError(std::string(kDeviceField) + " is not a serial device of this machine: \"" +
                       path + "\"");
}

}  // namespace kavrel::alpaca
