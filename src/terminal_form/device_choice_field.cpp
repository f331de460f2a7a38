#include "terminal_form/device_choice_field.h"

#include "errors/errors.h"

namespace kavrel {

void DeviceChoiceField::SelectPort(std::optional<int> lbPort) {
  m_Picked.reset();
  m_Offer.reset();
  if (!lbPort) return;
  m_Offer = OfferDevices(m_Choices, static_cast<int16_t>(*lbPort + 1));
  if (!m_Offer->tableEntry) return;
  for (std::size_t index = 0; index < m_Offer->devices.size(); ++index) {
    if (m_Offer->devices[index].path == *m_Offer->tableEntry) m_Picked = index;
  }
}

void DeviceChoiceField::Next() {
  if (!m_Offer || m_Offer->devices.empty()) return;
  if (!m_Picked) {
    m_Picked = 0;
  } else if (*m_Picked + 1 < m_Offer->devices.size()) {
    ++*m_Picked;
  } else {
    m_Picked.reset();
  }
}

void DeviceChoiceField::Previous() {
  if (!m_Offer || m_Offer->devices.empty()) return;
  if (!m_Picked) {
    m_Picked = m_Offer->devices.size() - 1;
  } else if (*m_Picked > 0) {
    --*m_Picked;
  } else {
    m_Picked.reset();
  }
}

std::string DeviceChoiceField::Label() const {
  return DeviceLabel(m_Offer ? std::optional<int16_t>(m_Offer->portNumber) : std::nullopt);
}

std::string DeviceChoiceField::Shown() const {
  if (!m_Offer) return "(no COM port selected)";
  if (m_Picked) return m_Offer->devices[*m_Picked].name;
  return m_Offer->devices.empty() ? "(no serial devices found)" : "(no port table entry)";
}

std::string DeviceChoiceField::InEffectLine() const {
  if (!m_Offer) return "";
  // A pick shows at once what OK would make the port open.
  // Offered besides the devices present is only the port's own entry.
  if (m_Picked && m_Offer->devices[*m_Picked].path != m_Offer->tableEntry) {
    return PickedInEffectText(m_Choices.InEffect(m_Offer->portNumber), m_Offer->portNumber,
                              m_Offer->devices[*m_Picked].path);
  }
  return m_Offer->inEffect;
}

void DeviceChoiceField::Store() {
  if (!m_Offer || !m_Picked) return;
  const std::string& path = m_Offer->devices[*m_Picked].path;
  switch (JudgePick(m_Choices, m_Offer->portNumber, path)) {
    case DevicePick::kLeavesTable:
      return;
    case DevicePick::kChangesTable:
      m_Choices.Choose(m_Offer->portNumber, path);
      return;
    case DevicePick::kNotOffered:
      break;
  }
  // The list changed under the form (a device unplugged while it was open).
  throw DriverError(errors::kSetupFailure, errors::kComponentSource,
                    "The device " + path + " is no longer present; nothing was mapped for COM" +
                        std::to_string(m_Offer->portNumber) + ".");
}

}  // namespace kavrel
