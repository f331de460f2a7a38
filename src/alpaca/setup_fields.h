// The values of the setup form's fields as the web page shows and posts
// them, with the form's loading rule (store to fields) and saving rule
// (fields to store). Field names are the dialog's control names.
// (Bridge until the shared setup form model is on main; then Load and Save
// delegate to SetupForm and this struct gives way to SetupFields.)
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/helper_profile.h"

namespace kavrel::alpaca {

struct WebSetupFields {
  // Entry index 0..7 of "COM1".."COM8"; none when the stored port is 0.
  std::optional<int> lbPort;
  // Number box name -> text.
  std::map<std::string, std::string, std::less<>> numberBoxes;
  // Check box name -> ticked.
  std::map<std::string, bool, std::less<>> checkBoxes;
  // Option group (its frame) -> name of the selected option button.
  std::map<std::string, std::string, std::less<>> optionGroups;
};

struct NumberBoxBinding {
  std::string_view element;
  std::string_view key;
};
struct CheckBoxBinding {
  std::string_view element;
  std::string_view key;
};
struct OptionGroupBinding {
  std::string_view frame;
  std::string_view key;
  // Option buttons and the stored text each one stands for; the last is the
  // fallback for any other stored text.
  std::vector<std::pair<std::string_view, std::string_view>> options;
};

const std::vector<NumberBoxBinding>& NumberBoxBindings();
const std::vector<CheckBoxBinding>& CheckBoxBindings();
const std::vector<OptionGroupBinding>& OptionGroupBindings();
inline constexpr int kPortEntries = 8;

// Fails with the store's error, or with a DriverError when "COM Port" is not
// a whole number from 0 to 8.
WebSetupFields LoadSetupFields(HelperProfile& profile);
// Writes all seventeen values; a write that fails is skipped and the others
// still happen. Returns the descriptions of the failed writes.
std::vector<std::string> SaveSetupFields(HelperProfile& profile, const WebSetupFields& fields);

}  // namespace kavrel::alpaca
