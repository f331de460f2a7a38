// The device line of the terminal setup form: the serial devices offered for
// the selected COM port, which one is picked (at first the port table's entry
// for that port, when it has one), and what the port opens now.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "setup/device_choice.h"

namespace kavrel {

class DeviceChoiceField {
 public:
  explicit DeviceChoiceField(SerialDeviceChoices& choices) : m_Choices(choices) {}

  // The form's lbPort changed (or was loaded): the offer and the pick follow
  // that port, and nothing offered for another port stays on the list.
  void SelectPort(std::optional<int> lbPort);
  // The next device, after the last none again (which leaves the table alone).
  void Next();
  // The device before, before the first none again.
  void Previous();
  std::string Label() const;
  std::string Shown() const;
  // What the port opens now, or after OK when the pick would change that.
  std::string InEffectLine() const;
  // Maps the port to the picked device when the table does not already.
  void Store();

 private:
  SerialDeviceChoices& m_Choices;
  std::optional<DeviceOffer> m_Offer;
  std::optional<std::size_t> m_Picked;
};

}  // namespace kavrel
