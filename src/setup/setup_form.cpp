#include "setup/setup_form.h"

#include <algorithm>
#include <array>
#include <exception>
#include <utility>

#include "errors/errors.h"
#include "identity/driver_identity.h"
#include "settings/entry_rules.h"
#include "settings/settings.h"

namespace kavrel {
namespace {

struct NumberBoxBinding {
  std::string_view element;
  std::string SetupFields::*field;
  std::string_view key;
};

// The eight number boxes hold the stored text unchanged, both ways.
constexpr std::array kNumberBoxes{
    NumberBoxBinding{"txtMaxIncrement", &SetupFields::txtMaxIncrement, settings::kMaxIncrement},
    NumberBoxBinding{"txtMinStep", &SetupFields::txtMinStep, settings::kMinStep},
    NumberBoxBinding{"txtMaxStep", &SetupFields::txtMaxStep, settings::kMaxStep},
    NumberBoxBinding{"txtBacklashSteps", &SetupFields::txtBacklashSteps, settings::kBacklashSteps},
    NumberBoxBinding{"txtBrakingDelay", &SetupFields::txtBrakingDelay, settings::kBrakingDelay},
    NumberBoxBinding{"txtCurrentPosition", &SetupFields::txtCurrentPosition,
                     settings::kSetNewPosition},
    NumberBoxBinding{"txtNudgeMaxTrys", &SetupFields::txtNudgeMaxTrys, settings::kNudgeMaxTrys},
    NumberBoxBinding{"txtNudgeRange", &SetupFields::txtNudgeRange, settings::kNudgeRange},
};

struct ChoiceBinding {
  std::string_view element;
  bool SetupFields::*field;
};

struct CheckBoxBinding {
  ChoiceBinding choice;
  std::string_view key;
};

constexpr std::array kCheckBoxes{
    CheckBoxBinding{{"checkBacklashEnable", &SetupFields::checkBacklashEnable},
                    settings::kBacklashEnable},
    CheckBoxBinding{{"checkSetCurrentPosition", &SetupFields::checkSetCurrentPosition},
                    settings::kSetNewPositionEnable},
    CheckBoxBinding{{"checkNudgeEnable", &SetupFields::checkNudgeEnable}, settings::kNudgeEnable},
    CheckBoxBinding{{"checkNudgeWithBraking", &SetupFields::checkNudgeWithBraking},
                    settings::kNudgeWithBraking},
};

constexpr std::array kOptionButtons{
    ChoiceBinding{"optFinalDirectionIn", &SetupFields::optFinalDirectionIn},
    ChoiceBinding{"optFinalDirectionOut", &SetupFields::optFinalDirectionOut},
    ChoiceBinding{"optMoveInSlow", &SetupFields::optMoveInSlow},
    ChoiceBinding{"optMoveInMedium", &SetupFields::optMoveInMedium},
    ChoiceBinding{"optMoveInFast", &SetupFields::optMoveInFast},
    ChoiceBinding{"optMoveOutSlow", &SetupFields::optMoveOutSlow},
    ChoiceBinding{"optMoveOutMedium", &SetupFields::optMoveOutMedium},
    ChoiceBinding{"optMoveOutFast", &SetupFields::optMoveOutFast},
    ChoiceBinding{"optResolutionLow", &SetupFields::optResolutionLow},
    ChoiceBinding{"optResolutionMedium", &SetupFields::optResolutionMedium},
    ChoiceBinding{"optResolutionHigh", &SetupFields::optResolutionHigh},
};

// Saving an option group: the text of the first selected button in the
// list, else the fallback text.
struct SavedOption {
  bool SetupFields::*field;
  std::string_view text;
};

struct OptionGroupSaving {
  std::string_view key;
  std::array<SavedOption, 2> options;
  std::size_t optionCount;
  std::string_view fallback;
};

constexpr std::array kOptionGroups{
    OptionGroupSaving{settings::kFinalDirection,
                      {{{&SetupFields::optFinalDirectionOut, settings::kOut}}},
                      1,
                      settings::kIn},
    OptionGroupSaving{settings::kMoveInSpeed,
                      {{{&SetupFields::optMoveInSlow, settings::kSlow},
                        {&SetupFields::optMoveInMedium, settings::kMedium}}},
                      2,
                      settings::kFast},
    OptionGroupSaving{settings::kMoveOutSpeed,
                      {{{&SetupFields::optMoveOutSlow, settings::kSlow},
                        {&SetupFields::optMoveOutMedium, settings::kMedium}}},
                      2,
                      settings::kFast},
    OptionGroupSaving{settings::kResolution,
                      {{{&SetupFields::optResolutionLow, settings::kLow},
                        {&SetupFields::optResolutionMedium, settings::kMediumResolution}}},
                      2,
                      settings::kHigh},
};

std::string_view SavedText(const SetupFields& fields, const OptionGroupSaving& group) {
  for (std::size_t index = 0; index < group.optionCount; ++index) {
    if (fields.*group.options[index].field) return group.options[index].text;
  }
  return group.fallback;
}

// Loading an option group: the settings' interpretation of the stored text
// picks one button, in the order of the buttons listed.
struct OptionGroupLoading {
  std::string_view key;
  std::array<bool SetupFields::*, 3> buttons;
  int (*choose)(std::string_view text);
};

constexpr std::array kOptionGroupLoading{
    OptionGroupLoading{settings::kFinalDirection,
                       {&SetupFields::optFinalDirectionIn, &SetupFields::optFinalDirectionOut},
                       [](std::string_view text) { return settings::IsOutward(text) ? 1 : 0; }},
    OptionGroupLoading{
        settings::kMoveInSpeed,
        {&SetupFields::optMoveInSlow, &SetupFields::optMoveInMedium, &SetupFields::optMoveInFast},
        [](std::string_view text) { return static_cast<int>(settings::InterpretSpeed(text)); }},
    OptionGroupLoading{
        settings::kMoveOutSpeed,
        {&SetupFields::optMoveOutSlow, &SetupFields::optMoveOutMedium,
         &SetupFields::optMoveOutFast},
        [](std::string_view text) { return static_cast<int>(settings::InterpretSpeed(text)); }},
    OptionGroupLoading{settings::kResolution,
                       {&SetupFields::optResolutionLow, &SetupFields::optResolutionMedium,
                        &SetupFields::optResolutionHigh},
                       [](std::string_view text) {
                         return static_cast<int>(settings::InterpretResolution(text));
                       }},
};

}  // namespace

std::string DriverInfoCaption() {
  return "Version " + std::to_string(KAVREL_VERSION_MAJOR) + "." +
         std::to_string(KAVREL_VERSION_MINOR) + "." + std::to_string(KAVREL_VERSION_REVISION);
}

SetupForm::SetupForm(std::unique_ptr<HelperProfile> profile) : oProfile(std::move(profile)) {}

void SetupForm::Load() {
  oProfile->DeviceType(kDeviceType);
  LoadPort();
  LoadAllButPort();
}

std::optional<UnusablePort> SetupForm::LoadShowingUnusablePort() {
  oProfile->DeviceType(kDeviceType);
  std::optional<UnusablePort> unusable;
  try {
    LoadPort();
  } catch (const DriverError& error) {
    if (error.Number() != errors::kSetupFailure) throw;
    m_Fields.lbPort.reset();
    unusable = UnusablePort{settings::Read(*oProfile, settings::kComPort), error};
  }
  LoadAllButPort();
  return unusable;
}

void SetupForm::LoadAllButPort() {
  for (const NumberBoxBinding& box : kNumberBoxes) {
    m_Fields.*box.field = settings::Read(*oProfile, box.key);
  }
  for (const CheckBoxBinding& box : kCheckBoxes) {
    m_Fields.*box.choice.field = settings::IsOn(settings::Read(*oProfile, box.key));
  }
  for (const OptionGroupLoading& group : kOptionGroupLoading) {
    const int selected = group.choose(settings::Read(*oProfile, group.key));
    for (std::size_t index = 0; index < group.buttons.size(); ++index) {
      if (group.buttons[index] != nullptr) {
        m_Fields.*group.buttons[index] = static_cast<int>(index) == selected;
      }
    }
  }
  m_Fields.lblDriverInfo = DriverInfoCaption();
  m_Fields.lblDriverNote = kDriverNoteCaption;
}

void SetupForm::LoadPort() {
  const std::string text = settings::Read(*oProfile, settings::kComPort);
  const auto unusable = [&text] {
    return DriverError(errors::kSetupFailure, errors::kComponentSource,
                       "The setup form cannot show the stored setting \"COM Port\" (\"" + text +
                           "\"): it must be a whole number from 0 to 8 (1 to 8 for COM1 to COM8, "
                           "0 for no port). Store a valid port number and open the form again.");
  };
  int32_t number = 0;
  try {
    number = settings::ToNumber(settings::kComPort, text);
  } catch (const DriverError&) {
    throw unusable();
  }
  if (number < 0 || number > static_cast<int32_t>(kPortEntries.size())) throw unusable();
  m_Fields.lbPort = number == 0 ? std::nullopt : std::optional<int>(number - 1);
}

std::vector<StoreFailure> SetupForm::Save() {
  std::vector<StoreFailure> failures;
  // Every step goes on when one fails; what failed is collected for the user.
  const auto attempt = [&failures](const std::string& key, const auto& step) {
    try {
      step();
    } catch (...) {
      failures.push_back({key, ToDriverError(std::current_exception())});
    }
  };
  const auto write = [&](std::string_view key, std::string_view text) {
    attempt(std::string(key), [&] { settings::Write(*oProfile, key, text); });
  };

  attempt("", [&] { oProfile->DeviceType(kDeviceType); });
  for (const auto& [key, text] : SavedTexts()) write(key, text);
  m_LastStoreFailures = failures;
  return failures;
}

std::vector<std::pair<std::string_view, std::string>> SetupForm::SavedTexts() const {
  std::vector<std::pair<std::string_view, std::string>> texts;
  texts.emplace_back(settings::kComPort,
                     std::to_string(m_Fields.lbPort ? *m_Fields.lbPort + 1 : 0));
  for (const NumberBoxBinding& box : kNumberBoxes) texts.emplace_back(box.key, m_Fields.*box.field);
  for (const CheckBoxBinding& box : kCheckBoxes) {
    texts.emplace_back(box.key, m_Fields.*box.choice.field ? settings::kTrue : settings::kFalse);
  }
  for (const OptionGroupSaving& group : kOptionGroups) {
    texts.emplace_back(group.key, SavedText(m_Fields, group));
  }
  return texts;
}

std::vector<settings::SettingProblem> SetupForm::CheckEntries() const {
  const auto texts = SavedTexts();
  return settings::CheckSettings([&texts](std::string_view key) {
    for (const auto& [savedKey, text] : texts) {
      if (savedKey == key) return text;
    }
    return std::string();
  });
}

std::string* SetupForm::NumberBoxText(std::string_view element) {
  for (const NumberBoxBinding& box : kNumberBoxes) {
    if (box.element == element) return &(m_Fields.*box.field);
  }
  return nullptr;
}

bool* SetupForm::ChoiceValue(std::string_view element) {
  for (const CheckBoxBinding& box : kCheckBoxes) {
    if (box.choice.element == element) return &(m_Fields.*box.choice.field);
  }
  for (const ChoiceBinding& option : kOptionButtons) {
    if (option.element == element) return &(m_Fields.*option.field);
  }
  return nullptr;
}

void SetupForm::SelectOption(std::string_view element) {
  const LayoutElement* selected = FindLayoutElement(element);
  if (selected == nullptr || selected->kind != ElementKind::kOptionButton) return;
  for (const LayoutElement& other : kSetupLayout) {
    if (other.kind == ElementKind::kOptionButton && other.container == selected->container) {
      *ChoiceValue(other.name) = other.name == element;
    }
  }
}

std::string_view SetupForm::Caption(const LayoutElement& element) const {
  if (element.name == "lblDriverInfo") return m_Fields.lblDriverInfo;
  if (element.name == "lblDriverNote") return m_Fields.lblDriverNote;
  return element.caption;
}

std::string_view ElementOfKey(std::string_view key) {
  if (key == settings::kComPort) return "lbPort";
  for (const NumberBoxBinding& box : kNumberBoxes) {
    if (box.key == key) return box.element;
  }
  for (const CheckBoxBinding& box : kCheckBoxes) {
    if (box.key == key) return box.choice.element;
  }
  if (key == settings::kFinalDirection) return "Frame2";
  if (key == settings::kMoveInSpeed) return "frameMoveIn";
  if (key == settings::kMoveOutSpeed) return "frameMoveOut";
  if (key == settings::kResolution) return "frameResolution";
  return {};
}

std::string DescribeStoreFailures(const std::vector<StoreFailure>& failures) {
  if (failures.empty()) return "";
  std::string message = "These settings could not be stored:\n";
  for (const StoreFailure& failure : failures) {
    const std::string what =
        failure.key.empty() ? "device type \"" + std::string(kDeviceType) + "\"" : failure.key;
    message += "  " + what + ": " + failure.error.Description() + "\n";
  }
  message += "The other settings were stored.";
  return message;
}

}  // namespace kavrel
