#include "terminal_form/device_choice_field.h"

#include <filesystem>
#include <system_error>

namespace kavrel {

DeviceChoiceField::DeviceChoiceField(SerialDeviceChoices& choices)
    : m_Choices(choices), m_Devices(choices.List()) {}

void DeviceChoiceField::SelectPort(std::optional<int> lbPort) {
  m_Picked.reset();
  m_InEffect.reset();
  m_TableEntry.reset();
  m_Port.reset();
  if (!lbPort) return;
  m_Port = static_cast<int16_t>(*lbPort + 1);
  m_InEffect = m_Choices.InEffect(*m_Port);
  m_TableEntry = m_Choices.TableEntry(*m_Port);
  if (!m_TableEntry) return;
  for (std::size_t index = 0; index < m_Devices.size(); ++index) {
    if (m_Devices[index].path == *m_TableEntry) m_Picked = index;
  }
  // An entry the list does not hold stays on offer: a device of another
  // kind (a pseudo-terminal) by its path, one not plugged in said to be so.
  if (!m_Picked) {
    std::error_code error;
    const bool present = std::filesystem::exists(*m_TableEntry, error);
    m_Devices.push_back({*m_TableEntry, *m_TableEntry + (present ? "" : " (not present)")});
    m_Picked = m_Devices.size() - 1;
  }
}

void DeviceChoiceField::Next() {
  if (!m_Port || m_Devices.empty()) return;
  if (!m_Picked) {
    m_Picked = 0;
  } else if (*m_Picked + 1 < m_Devices.size()) {
    ++*m_Picked;
  } else {
    m_Picked.reset();
  }
}

void DeviceChoiceField::Previous() {
  if (!m_Port || m_Devices.empty()) return;
  if (!m_Picked) {
    m_Picked = m_Devices.size() - 1;
  } else if (*m_Picked > 0) {
    --*m_Picked;
  } else {
    m_Picked.reset();
  }
}

std::string DeviceChoiceField::Label() const {
  return m_Port ? "Device for COM" + std::to_string(*m_Port) + ":" : "Device:";
}

std::string DeviceChoiceField::Shown() const {
  if (!m_Port) return "(no COM port selected)";
  if (m_Picked) return m_Devices[*m_Picked].name;
  return m_Devices.empty() ? "(no serial devices found)" : "(no port table entry)";
}

std::string DeviceChoiceField::InEffectLine() const {
  if (!m_InEffect) return "";
  return "Opens now: " + m_InEffect->path + " (" + m_InEffect->origin + ")";
}

void DeviceChoiceField::Store() {
  if (!m_Port || !m_Picked) return;
  const std::string& path = m_Devices[*m_Picked].path;
  if (m_TableEntry == path) return;
  m_Choices.Choose(*m_Port, path);
}

}  // namespace kavrel
