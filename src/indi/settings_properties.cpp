#include "indi/settings_properties.h"

#include <cmath>
#include <limits>
#include <map>
#include <utility>

#include "errors/driver_error.h"
#include "identity/driver_identity.h"
#include "indi/standard_names.h"
#include "settings/entry_rules.h"
#include "settings/settings.h"

namespace kavrel::indi {
namespace {

namespace keys = kavrel::settings;
using enum SettingBinding;

// The entry rules' range of a number setting: every one shown here runs
// from 0, so only its highest is carried.
double Highest(std::string_view key) { return keys::RangeOf(key)->highest; }

bool SwitchOn(SettingBinding binding, std::string_view text) {
  switch (binding) {
    case FlagOn:
      return keys::IsOn(text);
    case FlagOff:
      return !keys::IsOn(text);
    case Inward:
      return !keys::IsOutward(text);
    case Outward:
      return keys::IsOutward(text);
    case Slow:
      return keys::InterpretSpeed(text) == keys::Speed::Slow;
    case Medium:
      return keys::InterpretSpeed(text) == keys::Speed::Medium;
    case Fast:
      return keys::InterpretSpeed(text) == keys::Speed::Fast;
    case Number:
      return false;
  }
  return false;
}

std::string_view StoredText(SettingBinding binding) {
  switch (binding) {
    case FlagOn:
      return keys::kTrue;
    case FlagOff:
      return keys::kFalse;
    case Inward:
      return keys::kIn;
    case Outward:
      return keys::kOut;
    case Slow:
      return keys::kSlow;
    case Medium:
      return keys::kMedium;
    case Fast:
      return keys::kFast;
    case Number:
      return {};
  }
  return {};
}

}  // namespace

const std::vector<SettingProperty>& SettingProperties() {
  static const std::vector<SettingProperty> properties{
      {names::kBacklashToggle,
       "Backlash",
       VectorKind::Switch,
       {{names::kEnabled, "Enabled", keys::kBacklashEnable, FlagOn},
        {names::kDisabled, "Disabled", keys::kBacklashEnable, FlagOff}}},
      {names::kBacklashSteps,
       "Overshoot",
       VectorKind::Number,
       {{names::kBacklashValue, "Steps", keys::kBacklashSteps, Number,
         Highest(keys::kBacklashSteps)}}},
      {"FOCUS_FINAL_DIRECTION",
       "Approach",
       VectorKind::Switch,
       {{"FINAL_INWARD", "Inward", keys::kFinalDirection, Inward},
        {"FINAL_OUTWARD", "Outward", keys::kFinalDirection, Outward}}},
      {"FOCUS_IN_SPEED",
       "In speed",
       VectorKind::Switch,
       {{"SPEED_SLOW", "Slow", keys::kMoveInSpeed, Slow},
        {"SPEED_MEDIUM", "Medium", keys::kMoveInSpeed, Medium},
        {"SPEED_FAST", "Fast", keys::kMoveInSpeed, Fast}}},
      {"FOCUS_OUT_SPEED",
       "Out speed",
       VectorKind::Switch,
       {{"SPEED_SLOW", "Slow", keys::kMoveOutSpeed, Slow},
        {"SPEED_MEDIUM", "Medium", keys::kMoveOutSpeed, Medium},
        {"SPEED_FAST", "Fast", keys::kMoveOutSpeed, Fast}}},
      {"FOCUS_NUDGE_TOGGLE",
       "Nudge",
       VectorKind::Switch,
       {{names::kEnabled, "Enabled", keys::kNudgeEnable, FlagOn},
        {names::kDisabled, "Disabled", keys::kNudgeEnable, FlagOff}}},
      {"FOCUS_NUDGE_SETTINGS",
       "Nudge max",
       VectorKind::Number,
       {{"NUDGE_MAX_TRIES", "Tries", keys::kNudgeMaxTrys, Number, Highest(keys::kNudgeMaxTrys)},
        {"NUDGE_RANGE", "Range", keys::kNudgeRange, Number, Highest(keys::kNudgeRange)}}},
      {"FOCUS_NUDGE_BRAKING",
       "Braking",
       VectorKind::Switch,
       {{names::kEnabled, "Enabled", keys::kNudgeWithBraking, FlagOn},
        {names::kDisabled, "Disabled", keys::kNudgeWithBraking, FlagOff}}},
  };
  return properties;
}

const SettingProperty* FindSettingProperty(std::string_view name) {
  for (const SettingProperty& property : SettingProperties()) {
    if (property.name == name) return &property;
  }
  return nullptr;
}

std::unique_ptr<HelperProfile> OpenProfile(PlatformServices& services) {
  std::unique_ptr<HelperProfile> profile = services.CreateProfile();
  profile->DeviceType(kDeviceType);
  return profile;
}

keys::SettingTexts ReadSettingTexts(HelperProfile& profile) {
  std::map<std::string, std::string, std::less<>> texts;
  for (const SettingProperty& property : SettingProperties()) {
    for (const SettingMember& member : property.members) {
      if (texts.count(member.key) == 0) {
        texts.emplace(std::string(member.key), keys::Read(profile, member.key));
      }
    }
  }
  return [texts = std::move(texts)](std::string_view key) {
    const auto found = texts.find(key);
    return found == texts.end() ? std::string() : found->second;
  };
}

keys::SettingTexts ReadSettingTexts(PlatformServices& services) {
  return ReadSettingTexts(*OpenProfile(services));
}

std::vector<PropertyVector> SettingVectors(const keys::SettingTexts& texts) {
  std::vector<PropertyVector> vectors;
  for (const SettingProperty& setting : SettingProperties()) {
    PropertyVector vector;
    vector.kind = setting.kind;
    vector.name = setting.name;
    vector.label = setting.label;
    vector.group = names::kSettingsGroup;
    vector.permission = Permission::ReadWrite;
    vector.state = PropertyState::Ok;
    for (const SettingMember& binding : setting.members) {
      Member member;
      member.name = binding.name;
      member.label = binding.label;
      const std::string text = texts ? texts(binding.key) : std::string();
      if (binding.binding == Number) {
        member.maximum = binding.maximum;
        try {
          member.value = keys::ToNumber(binding.key, text);
        } catch (const DriverError&) {
          vector.state = PropertyState::Alert;
        }
      } else {
        member.on = SwitchOn(binding.binding, text);
      }
      vector.members.push_back(std::move(member));
    }
    vectors.push_back(std::move(vector));
  }
  return vectors;
}

std::variant<SettingWrites, Refusal> WritesFor(const SettingProperty& property,
                                               const std::vector<MemberValue>& values) {
  SettingWrites writes;
  for (const MemberValue& value : values) {
    for (const SettingMember& member : property.members) {
      if (value.name != member.name) continue;
      if (member.binding != Number) {
        if (value.on) writes.emplace_back(member.key, std::string(StoredText(member.binding)));
        continue;
      }
      if (value.number != std::floor(value.number) || value.number < 0 ||
          value.number > member.maximum) {
        return Refusal{std::string(property.name) + "." + member.name + ": " +
                       FormatNumber(value.number) + " is not a whole number from 0 to " +
                       FormatNumber(member.maximum)};
      }
      writes.emplace_back(member.key, std::to_string(static_cast<int64_t>(value.number)));
    }
  }
  return writes;
}

std::string PresetKey(size_t index) { return "INDI Preset " + std::to_string(index + 1); }

std::array<int32_t, kPresetCount> ReadPresets(HelperProfile& profile) {
  std::array<int32_t, kPresetCount> positions{};
  for (size_t index = 0; index < positions.size(); ++index) {
    const std::optional<double> stored =
        ParseIndiNumber(settings::ReadStored(profile, PresetKey(index)));
    if (stored && *stored >= 0 && *stored <= std::numeric_limits<int32_t>::max()) {
      positions[index] = static_cast<int32_t>(*stored);
    }
  }
  return positions;
}

}  // namespace kavrel::indi
