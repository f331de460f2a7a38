#include "alpaca/setup_fields.h"

#include "driver/errors.h"
#include "driver/focuser.h"
#include "settings/settings.h"

namespace kavrel::alpaca {

namespace s = kavrel::settings;

const std::vector<NumberBoxBinding>& NumberBoxBindings() {
  static const std::vector<NumberBoxBinding> bindings{
      {"txtMaxIncrement", s::kMaxIncrement}, {"txtMinStep", s::kMinStep},
      {"txtMaxStep", s::kMaxStep},           {"txtBacklashSteps", s::kBacklashSteps},
      {"txtBrakingDelay", s::kBrakingDelay}, {"txtCurrentPosition", s::kSetNewPosition},
      {"txtNudgeMaxTrys", s::kNudgeMaxTrys}, {"txtNudgeRange", s::kNudgeRange},
  };
  return bindings;
}

const std::vector<CheckBoxBinding>& CheckBoxBindings() {
  static const std::vector<CheckBoxBinding> bindings{
      {"checkBacklashEnable", s::kBacklashEnable},
      {"checkSetCurrentPosition", s::kSetNewPositionEnable},
      {"checkNudgeEnable", s::kNudgeEnable},
      {"checkNudgeWithBraking", s::kNudgeWithBraking},
  };
  return bindings;
}

const std::vector<OptionGroupBinding>& OptionGroupBindings() {
  static const std::vector<OptionGroupBinding> bindings{
      {"Frame2",
       s::kFinalDirection,
       {{"optFinalDirectionIn", s::kIn}, {"optFinalDirectionOut", s::kOut}}},
      {"frameMoveIn",
       s::kMoveInSpeed,
       {{"optMoveInSlow", s::kSlow}, {"optMoveInMedium", s::kMedium}, {"optMoveInFast", s::kFast}}},
      {"frameMoveOut",
       s::kMoveOutSpeed,
       {{"optMoveOutSlow", s::kSlow},
        {"optMoveOutMedium", s::kMedium},
        {"optMoveOutFast", s::kFast}}},
      {"frameResolution",
       s::kResolution,
       {{"optResolutionLow", s::kLow},
        {"optResolutionMedium", s::kMediumResolution},
        {"optResolutionHigh", s::kHigh}}},
  };
  return bindings;
}

WebSetupFields LoadSetupFields(HelperProfile& profile) {
  profile.DeviceType(kDeviceType);
  WebSetupFields fields;
  const std::string portText = s::Read(profile, s::kComPort);
  const int32_t port = s::ToNumber(s::kComPort, portText);
  if (port < 0 || port > kPortEntries) {
    throw DriverError(errors::kSetupFailure, errors::kSettingsSource,
                      "The stored \"COM Port\" is " + portText +
                          "; the setup form offers COM1 to COM8 (or none, 0).");
  }
  if (port > 0) fields.lbPort = port - 1;
  for (const NumberBoxBinding& box : NumberBoxBindings()) {
    fields.numberBoxes[std::string(box.element)] = s::Read(profile, box.key);
  }
  for (const CheckBoxBinding& check : CheckBoxBindings()) {
    fields.checkBoxes[std::string(check.element)] = s::IsOn(s::Read(profile, check.key));
  }
  for (const OptionGroupBinding& group : OptionGroupBindings()) {
    const std::string text = s::Read(profile, group.key);
    std::string_view selected = group.options.back().first;
    for (const auto& [element, stored] : group.options) {
      if (text == stored) {
        selected = element;
        break;
      }
    }
    fields.optionGroups[std::string(group.frame)] = std::string(selected);
  }
  return fields;
}

std::vector<std::string> SaveSetupFields(HelperProfile& profile, const WebSetupFields& fields) {
  std::vector<std::string> failures;
  auto write = [&](std::string_view key, std::string_view text) {
    try {
      s::Write(profile, key, text);
    } catch (const DriverError& error) {
      failures.push_back(std::string(key) + ": " + error.Description());
    }
  };
  try {
    profile.DeviceType(kDeviceType);
  } catch (const DriverError& error) {
    failures.push_back(error.Description());
  }
  write(s::kComPort, fields.lbPort ? std::to_string(*fields.lbPort + 1) : "0");
  for (const NumberBoxBinding& box : NumberBoxBindings()) {
    auto found = fields.numberBoxes.find(box.element);
    write(box.key, found == fields.numberBoxes.end() ? "" : found->second);
  }
  for (const CheckBoxBinding& check : CheckBoxBindings()) {
    auto found = fields.checkBoxes.find(check.element);
    const bool ticked = found != fields.checkBoxes.end() && found->second;
    write(check.key, ticked ? s::kTrue : s::kFalse);
  }
  for (const OptionGroupBinding& group : OptionGroupBindings()) {
    auto found = fields.optionGroups.find(group.frame);
    // Saving falls through to the last option ("Fast", "(X4) High"), except
    // that the final direction is "Out" only when Out is selected.
    std::string_view text = group.options.back().second;
    if (group.key == s::kFinalDirection) text = s::kIn;
    for (const auto& [element, stored] : group.options) {
      if (found != fields.optionGroups.end() && found->second == element) {
        text = stored;
        break;
      }
    }
    write(group.key, text);
  }
  return failures;
}

}  // namespace kavrel::alpaca
