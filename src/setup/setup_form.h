// The setup form frmSetup without its window: the values of its fields, the
// loading rule (store to fields), the saving rule (fields to store) and the
// bindings of layout elements to fields, shared by every presenter (Windows
// dialog, terminal form, web page). The form owns its own profile object,
// oProfile, for as long as it lives.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "errors/driver_error.h"
#include "platform/helper_profile.h"
#include "settings/entry_rules.h"
#include "setup/setup_layout.h"

namespace kavrel {

// One member per control that holds a value, named after the control.
struct SetupFields {
  // Index of the selected entry of kPortEntries; none selects no entry.
  std::optional<int> lbPort;

  std::string txtMaxIncrement;
  std::string txtMinStep;
  std::string txtMaxStep;
  std::string txtBacklashSteps;
  std::string txtBrakingDelay;
  std::string txtCurrentPosition;
  std::string txtNudgeMaxTrys;
  std::string txtNudgeRange;

  bool checkBacklashEnable = false;
  bool checkSetCurrentPosition = false;
  bool checkNudgeEnable = false;
  bool checkNudgeWithBraking = false;

  bool optFinalDirectionIn = false;
  bool optFinalDirectionOut = false;
  bool optMoveInSlow = false;
  bool optMoveInMedium = false;
  bool optMoveInFast = false;
  bool optMoveOutSlow = false;
  bool optMoveOutMedium = false;
  bool optMoveOutFast = false;
  bool optResolutionLow = false;
  bool optResolutionMedium = false;
  bool optResolutionHigh = false;

  std::string lblDriverInfo;
  std::string lblDriverNote;
};

// A value that OK could not store, with the store's reason. An empty key
// stands for setting the device type before the writes.
struct StoreFailure {
  std::string key;
  DriverError error;
};

inline constexpr const char* kDriverNoteCaption =
    "This driver allows any ASCOM compliant program to use the Focuser";
// "Version <major>.<minor>.<revision>" of this program.
std::string DriverInfoCaption();

// A stored "COM Port" text that selects no entry of the list, and why.
struct UnusablePort {
  std::string storedText;
  DriverError error;
};

class SetupForm {
 public:
  explicit SetupForm(std::unique_ptr<HelperProfile> profile);

  // Fills every field from the store and sets the two info captions. Fails
  // with the store's error, or with errors::kSetupFailure when "COM Port" is
  // not a whole number from 0 to 8.
  void Load();
  // As Load, but a "COM Port" text that the list cannot show selects no entry
  // and comes back with its error instead of failing the load, so that a form
  // that can be edited anyway (the web page) shows both and lets the user
  // correct it.
  std::optional<UnusablePort> LoadShowingUnusablePort();

  // The seventeen key and text pairs that Save writes, by the saving rule.
  std::vector<std::pair<std::string_view, std::string>> SavedTexts() const;
  // What the entry rules refuse among the texts Save would write. The Windows
  // dialog saves without asking; the terminal form and the web page store
  // nothing while this is not empty.
  std::vector<settings::SettingProblem> CheckEntries() const;

  // Writes all seventeen values. A write that fails is skipped and the rest
  // still happen; nothing is validated. Returns what could not be stored,
  // also kept for LastStoreFailures.
  std::vector<StoreFailure> Save();
  const std::vector<StoreFailure>& LastStoreFailures() const { return m_LastStoreFailures; }

  SetupFields& Fields() { return m_Fields; }
  const SetupFields& Fields() const { return m_Fields; }

  // Bindings of layout elements to fields, by element name: the text of a
  // number box, the value of a check box or option button; nullptr for
  // elements of other kinds.
  std::string* NumberBoxText(std::string_view element);
  bool* ChoiceValue(std::string_view element);
  // Selects an option button and clears the others of its frame.
  void SelectOption(std::string_view element);
  // What an element shows: the form's text for the two info labels, else the
  // layout's caption.
  std::string_view Caption(const LayoutElement& element) const;

 private:
  void LoadPort();
  // Everything of Load after the port.
  void LoadAllButPort();
  std::unique_ptr<HelperProfile> oProfile;
  SetupFields m_Fields;
  std::vector<StoreFailure> m_LastStoreFailures;
};

// The control that edits `key`: its number box, check box, the list or the
// frame of its option group; empty for none.
std::string_view ElementOfKey(std::string_view key);

// The message that tells the user which values were not stored and why; empty
// when there are no failures.
std::string DescribeStoreFailures(const std::vector<StoreFailure>& failures);

}  // namespace kavrel
