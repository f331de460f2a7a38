#include "cli/served_focusers.h"

#include <algorithm>

#include "cli/usage_error.h"

namespace kavrel::cli {

std::vector<std::string> FocusersToServe(CommandContext& context, int simulateCount,
                                         const std::string& command) {
  const GlobalOptions& global = context.options;
  std::vector<std::string> names;
  if (global.focusers.empty()) {
    names = context.host.FocuserNames(global);
  } else {
    for (const std::string& typed : global.focusers) {
      const std::string name = context.host.StoredFocuserName(global, typed);
      if (std::find(names.begin(), names.end(), name) != names.end()) {
        throw UsageError("--focuser " + typed + " is given twice.",
                         "Name each focuser once; the order gives the device numbers.");
      }
      names.push_back(name);
    }
  }
  if (simulateCount > 0) {
    if (static_cast<size_t>(simulateCount) > names.size()) {
      throw UsageError("--simulate " + std::to_string(simulateCount) + " needs " +
                           std::to_string(simulateCount) + " focusers; " +
                           (global.focusers.empty() ? "the profile has " : "--focuser names ") +
                           std::to_string(names.size()) + ".",
                       "Add them first, as in: kavrel config add guide");
    }
    names.resize(static_cast<size_t>(simulateCount));
  }
  if (names.size() > 1 && global.devicePath) {
    throw UsageError("--device names one device, and this " + command + " has " +
                         std::to_string(names.size()) + " focusers.",
                     "Give each focuser its device in its port table (kavrel config port 1 PATH "
                     "--focuser NAME), or serve one: kavrel --device PATH " +
                         command + " --focuser NAME");
  }
  return names;
}

}  // namespace kavrel::cli
