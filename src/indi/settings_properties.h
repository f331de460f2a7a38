// The driver's settings that a user tunes at the telescope, as INDI
// properties: backlash (on/off, steps, final direction), the two move speeds
// and nudging. One table binds each member to its setting; the values come
// from the profile store and go back to it, the store the setup forms use,
// so there is no second store. While linked, a change goes to the driver,
// which takes it for the next move and stores it; labels stay short enough
// for a client's panel to show them whole.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "indi/member_values.h"
#include "indi/property_vector.h"
#include "platform/helper_profile.h"
#include "platform/platform_services.h"
#include "settings/entry_rules.h"

namespace kavrel::indi {

// How a member shows its setting's text.
enum class SettingBinding {
  FlagOn,   // On when the flag is on
  FlagOff,  // On when the flag is off
  Inward,   // On when the direction is "In"
  Outward,  // On for any other direction
  Slow,     // On when the speed reads as slow, and so on
  Medium,
  Fast,
  Number,  // the whole number itself
};

struct SettingMember {
  const char* name;
  const char* label;
  std::string_view key;
  SettingBinding binding;
  double maximum = 0;  // numbers: 0 up to this
};

struct SettingProperty {
  const char* name;
  const char* label;
  VectorKind kind;
  std::vector<SettingMember> members;
};

const std::vector<SettingProperty>& SettingProperties();
const SettingProperty* FindSettingProperty(std::string_view name);

// The focuser's profile, opened as every front end opens it.
std::unique_ptr<HelperProfile> OpenProfile(PlatformServices& services);

// The text of each key of the table as read now (the default where none is
// stored); any other key reads as "".
settings::SettingTexts ReadSettingTexts(HelperProfile& profile);
settings::SettingTexts ReadSettingTexts(PlatformServices& services);

// Ok, or Alert where a stored number does not convert (it shows 0 then).
// No texts read as "" each.
std::vector<PropertyVector> SettingVectors(const settings::SettingTexts& texts);

using SettingWrites = std::vector<std::pair<std::string_view, std::string>>;
// The texts to store for what a client sent; a number that is not whole or
// lies outside its range refuses the whole vector.
std::variant<SettingWrites, Refusal> WritesFor(const SettingProperty& property,
                                               const std::vector<MemberValue>& values);

// The three focuser presets, kept in the profile store beside the settings
// under "INDI Preset 1" to "INDI Preset 3"; one never stored, or unreadable,
// reads as 0.
inline constexpr size_t kPresetCount = 3;
std::string PresetKey(size_t index);
std::array<int32_t, kPresetCount> ReadPresets(HelperProfile& profile);

}  // namespace kavrel::indi
