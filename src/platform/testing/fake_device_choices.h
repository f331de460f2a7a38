// SerialDeviceChoices for tests: the devices "present" and the port table are
// plain members the test sets; Choose writes the table, as the real one does.
#pragma once

#include <map>

#include "platform/serial_device_choices.h"

namespace kavrel::testing {

class FakeDeviceChoices : public SerialDeviceChoices {
 public:
  std::vector<DeviceListEntry> List() const override { return present; }
  ResolvedDevice InEffect(int16_t portNumber) const override {
    if (const auto entry = TableEntry(portNumber)) {
      return {*entry, "the port table's entry for COM Port " + std::to_string(portNumber)};
    }
    return {"/dev/ttyS" + std::to_string(portNumber - 1),
            "the default for COM Port " + std::to_string(portNumber)};
  }
  std::optional<std::string> TableEntry(int16_t portNumber) const override {
    const auto found = table.find(portNumber);
    if (found == table.end()) return std::nullopt;
    return found->second;
  }
  void Choose(int16_t portNumber, const std::string& path) override { table[portNumber] = path; }

  std::vector<DeviceListEntry> present;
  std::map<int16_t, std::string> table;
};

}  // namespace kavrel::testing
