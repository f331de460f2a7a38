#include "driver/link_settings.h"

#include <array>

#include "errors/errors.h"
#include "settings/entry_rules.h"
#include "settings/settings.h"

namespace kavrel {
namespace {

using namespace settings;

// How one key's stored text becomes its field; a key without a loader is
// not read.
struct LinkField {
  std::string_view key;
  void (*load)(LinkSettings& loaded, std::string_view key, const std::string& text);
};

template <int32_t LinkSettings::*Field>
void LoadNumber(LinkSettings& loaded, std::string_view key, const std::string& text) {
  loaded.*Field = ToNumber(key, text);
}
template <bool LinkSettings::*Field>
void LoadFlag(LinkSettings& loaded, std::string_view, const std::string& text) {
  loaded.*Field = IsOn(text);
}
template <std::string LinkSettings::*Field>
void LoadText(LinkSettings& loaded, std::string_view, const std::string& text) {
  loaded.*Field = text;
}
void LoadFinalDirection(LinkSettings& loaded, std::string_view, const std::string& text) {
  loaded.finalOut = IsOutward(text);
}

inline constexpr std::array<LinkField, 16> kLinkFields{{
    {kBacklashSteps, LoadNumber<&LinkSettings::backlashSteps>},
    {kBacklashEnable, LoadFlag<&LinkSettings::backlashEnable>},
    {kBrakingDelay, LoadNumber<&LinkSettings::brakingDelay>},
    {kFinalDirection, LoadFinalDirection},
    {kMinStep, nullptr},  // used nowhere: not read, so it never fails a link
    {kMaxIncrement, LoadNumber<&LinkSettings::maxIncrement>},
    {kMaxStep, LoadNumber<&LinkSettings::maxStep>},
    {kNudgeMaxTrys, LoadNumber<&LinkSettings::nudgeMaxTrys>},
    {kMoveInSpeed, LoadText<&LinkSettings::moveInSpeed>},
    {kMoveOutSpeed, LoadText<&LinkSettings::moveOutSpeed>},
    {kSetNewPosition, LoadNumber<&LinkSettings::setNewPosition>},
    {kSetNewPositionEnable, LoadFlag<&LinkSettings::setNewPositionEnable>},
    {kNudgeEnable, LoadFlag<&LinkSettings::nudgeEnable>},
    {kNudgeWithBraking, LoadFlag<&LinkSettings::nudgeWithBraking>},
    {kNudgeRange, LoadNumber<&LinkSettings::nudgeRange>},
    {kResolution, LoadText<&LinkSettings::resolution>},
}};

// A link reads the keys in the settings table's order ("COM Port" first, while
// opening the port): the order is what a failing value leaves behind.
constexpr bool InTableOrder() {
  for (size_t index = 0; index < kLinkFields.size(); ++index) {
    if (kLinkFields[index].key != kAll[index + 1].key) return false;
  }
  return kAll.front().key == kComPort && kLinkFields.size() + 1 == kAll.size();
}
static_assert(InTableOrder(), "the link reads every setting after \"COM Port\", in table order");

// The numbers a link reads, for the range check.
inline constexpr std::array<std::pair<std::string_view, int32_t LinkSettings::*>, 7> kNumberFields{{
    {kBacklashSteps, &LinkSettings::backlashSteps},
    {kBrakingDelay, &LinkSettings::brakingDelay},
    {kMaxIncrement, &LinkSettings::maxIncrement},
    {kMaxStep, &LinkSettings::maxStep},
    {kNudgeMaxTrys, &LinkSettings::nudgeMaxTrys},
    {kSetNewPosition, &LinkSettings::setNewPosition},
    {kNudgeRange, &LinkSettings::nudgeRange},
}};

}  // namespace

bool IsMotionTuning(std::string_view key) {
  constexpr std::array<std::string_view, 10> kTunable{
      kBacklashSteps, kBacklashEnable, kFinalDirection, kMaxStep,          kNudgeMaxTrys,
      kMoveInSpeed,   kMoveOutSpeed,   kNudgeEnable,    kNudgeWithBraking, kNudgeRange};
  for (std::string_view tunable : kTunable) {
    if (key == tunable) return true;
  }
  return false;
}

void LoadLinkSetting(LinkSettings& loaded, std::string_view key, const std::string& text) {
  for (const LinkField& field : kLinkFields) {
    if (field.key == key && field.load != nullptr) field.load(loaded, field.key, text);
  }
}

void LoadLinkSettings(HelperProfile& profile, LinkSettings& loaded) {
  for (const LinkField& field : kLinkFields) {
    if (field.load != nullptr) field.load(loaded, field.key, Read(profile, field.key));
  }
}

void CheckLinkSettingRanges(const LinkSettings& loaded) {
  const auto number = [&loaded](std::string_view key) -> std::optional<int32_t> {
    for (const auto& [numberKey, field] : kNumberFields) {
      if (numberKey == key) return loaded.*field;
    }
    return std::nullopt;  // not read by a link
  };
  const std::vector<SettingProblem> problems =
      OutOfRange(number, loaded.setNewPositionEnable, RangeCheck::Link);
  if (problems.empty()) return;
  const SettingProblem& problem = problems.front();
  throw DriverError(errors::kUnsendableSetting, errors::kSettingsSource,
                    "Setting \"" + problem.key + "\" holds " + problem.text +
                        ", which the controller cannot take: " + problem.accepted + ".");
}

}  // namespace kavrel
