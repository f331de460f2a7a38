#include "cli/served_focusers.h"

#include <algorithm>
#include <filesystem>

#include "cli/posix_options.h"
#include "cli/usage_error.h"
#include "platform/posix/profile/focuser_list.h"
#include "platform/posix/profile/profile_directory.h"

namespace kavrel::cli {

std::vector<std::string> FocusersToServe(const GlobalOptions& global, bool simulate,
                                         int simulateCount, const std::string& command) {
  const std::filesystem::path directory =
      ResolveProfileDirectory(ToPosixOptions(global, kFirstFocuserName).profileDirectory);
  const FocuserList list(directory);
  std::vector<std::string> names;
  if (global.focusers.empty()) {
    names = list.Names();
  } else {
    for (const std::string& typed : global.focusers) {
      const std::string name = list.Require(typed);
      if (std::find(names.begin(), names.end(), name) != names.end()) {
        throw UsageError("--focuser " + typed + " is given twice.",
                         "Name each focuser once; the order gives the device numbers.");
      }
      names.push_back(name);
    }
  }
  if (simulate && simulateCount > 0) {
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
