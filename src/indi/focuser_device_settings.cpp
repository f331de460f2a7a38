// The settings a user tunes, CONFIG_PROCESS and FOCUS_MAX: stored in the
// profile store while disconnected, applied to the linked driver (which
// stores them too) while it stands still, refused with why while it moves.
#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <utility>
#include <variant>

#include "errors/errors.h"
#include "indi/focuser_device.h"
#include "indi/standard_names.h"
#include "settings/settings.h"

namespace kavrel::indi {

void FocuserDevice::ConfigProcess(ClientId client, const std::string& action) {
  if (action == names::kConfigLoad || action == names::kConfigSave) {
    m_Settings.configProcess.state = PropertyState::Ok;
    Publish(m_Settings.configProcess,
            action == names::kConfigLoad
                ? "The settings are read from the profile store at every connect."
                : "Every setting is stored in the profile store when it is set.");
    return;
  }
  if (m_Link.linked || m_Link.connecting) {
    Refuse(client, m_Settings.configProcess,
           std::string(errors::kLinkedConfigurationDescription) +
               " Disconnect first to reset the settings; each setting can be changed while "
               "connected.");
    return;
  }
  const bool purge = action == names::kConfigPurge;
  auto texts = std::make_shared<settings::SettingTexts>();
  ChangeThroughDriver(
      names::kConfigProcess,
      [&services = m_Services, purge, texts](Focuser&, std::optional<int32_t>&) {
        std::unique_ptr<HelperProfile> profile = OpenProfile(services);
        // The port is where the focuser is plugged in, no tuning: it stays.
        for (const settings::Definition& setting : settings::kAll) {
          if (setting.key == settings::kComPort) continue;
          settings::Write(*profile, setting.key, purge ? "" : setting.defaultText);
        }
        *texts = ReadSettingTexts(*profile);
      },
      [this, purge, texts](const Outcome&) {
        ShowSettings(*texts);
        return std::string(purge ? "Every stored setting but COM Port is cleared; the defaults "
                                   "apply from the next connect."
                                 : "Every setting but COM Port is back at its default from the "
                                   "next connect.");
      },
      [](const Outcome&) { return std::string("The settings were not reset: "); });
}

void FocuserDevice::SetSetting(ClientId client, const SettingProperty& setting,
                               const std::vector<MemberValue>& values) {
  PropertyVector& property = *Find(setting.name);
  auto writes = WritesFor(setting, values);
  if (const Refusal* refusal = std::get_if<Refusal>(&writes)) {
    Refuse(client, property, refusal->reason);
    return;
  }
  if (m_Link.connecting || m_Link.disconnecting) {
    Refuse(client, property,
           std::string("The focuser is ") + (m_Link.connecting ? "connecting" : "disconnecting") +
               ": set it again once CONNECTION is Ok or Idle.");
    return;
  }
  if (!m_Moves.accepted.empty()) {
    Refuse(client, property,
           "The focuser is moving: settings change only while it stands still. Set it again "
           "when the move has ended, or abort the move first.");
    return;
  }
  StoreSettings(setting.name, std::move(std::get<SettingWrites>(writes)));
}

void FocuserDevice::SetFocusMax(ClientId client, double value) {
  PropertyVector& maximum = *Find(names::kFocusMax);
  if (value != std::floor(value) || value < 1 || value > std::numeric_limits<int32_t>::max()) {
    Refuse(client, maximum,
           "Max Step cannot be " + FormatNumber(value) + ": it takes a whole number from 1 to " +
               std::to_string(std::numeric_limits<int32_t>::max()) + ".");
    return;
  }
  if (!m_Moves.accepted.empty()) {
    Refuse(client, maximum,
           "The focuser is moving: Max Step changes only while it stands still. Set it again "
           "when the move has ended, or abort the move first.");
    return;
  }
  StoreSettings(names::kFocusMax,
                {{settings::kMaxStep, std::to_string(static_cast<int64_t>(value))}});
}

void FocuserDevice::StoreSettings(const std::string& name, SettingWrites writes) {
  auto texts = std::make_shared<settings::SettingTexts>();
  auto applied = std::make_shared<bool>(false);
  ChangeThroughDriver(
      name,
      [&services = m_Services, texts, applied, writes = std::move(writes)](
          Focuser& focuser, std::optional<int32_t>&) {
        if (focuser.Link()) {
          std::vector<std::pair<std::string, std::string>> changes;
          for (const auto& [key, text] : writes) changes.emplace_back(std::string(key), text);
          focuser.TuneMotion(changes);
          *applied = true;
        }
        std::unique_ptr<HelperProfile> profile = OpenProfile(services);
        if (!*applied) {
          for (const auto& [key, text] : writes) settings::Write(*profile, key, text);
        }
        *texts = ReadSettingTexts(*profile);
      },
      [this, texts, applied](const Outcome& outcome) {
        if (*applied && outcome.value) ShowLimits(outcome.value->driver);
        m_Settings.texts = *texts;
        m_Settings.vectors = SettingVectors(m_Settings.texts);
        return std::string(*applied ? "Applied: the next move uses it; stored in the profile."
                                    : "Stored; it takes effect at the next connect.");
      },
      [applied](const Outcome&) {
        return std::string(*applied ? "Applied, but " : "Not applied: ");
      });
}

void FocuserDevice::ShowLimits(const DriverSnapshot& snapshot) {
  m_Link.driver.maxStep = snapshot.maxStep;
  m_Link.driver.maxIncrement = snapshot.maxIncrement;
  if (PropertyVector* maximum = Find(names::kFocusMax)) {
    maximum->members[0].value = snapshot.maxStep;
  }
  // A client bounds what it offers by the maxima it was sent (a slider's
  // end): each number whose bound moved goes out with its new limits.
  const std::pair<const char*, int32_t> bounds[] = {
      {names::kAbsolutePosition, snapshot.maxStep},
      {names::kPresets, snapshot.maxStep},
      {names::kRelativePosition, snapshot.maxIncrement},
      {names::kFocusTimer, snapshot.maxIncrement},
  };
  for (const auto& [name, highest] : bounds) {
    PropertyVector* property = Find(name);
    if (!property) continue;
    bool moved = false;
    for (Member& member : property->members) {
      moved = moved || member.maximum != highest;
      member.maximum = highest;
    }
    if (moved) PublishLimits(*property);
  }
}

void FocuserDevice::ReadSettings() {
  auto texts = std::make_shared<settings::SettingTexts>();
  m_Calls.Call(
      m_Arrived,
      [&services = m_Services, texts](Focuser&, std::optional<int32_t>&) {
        *texts = ReadSettingTexts(services);
      },
      [this, texts](const Outcome& outcome) {
        if (outcome.error) {
          Tell("The settings cannot be read: " + Describe(outcome.error));
          return;
        }
        ShowSettings(*texts);
      });
}

void FocuserDevice::ShowSettings(const settings::SettingTexts& texts) {
  m_Settings.texts = texts;
  std::vector<PropertyVector> vectors = SettingVectors(texts);
  for (PropertyVector& vector : vectors) {
    if (Find(vector.name) == nullptr) {
      Define(vector);
    } else {
      Publish(vector);
    }
  }
  m_Settings.vectors = std::move(vectors);
}

}  // namespace kavrel::indi
