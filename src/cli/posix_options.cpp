#include "cli/posix_options.h"

#include "cli/usage_error.h"
#include "platform/posix/profile/focuser_list.h"
#include "platform/posix/profile/profile_directory.h"

namespace kavrel::cli {

PosixOptions ToPosixOptions(const GlobalOptions& options, const std::string& name) {
  PosixOptions posix;
  if (options.profileDirectory) posix.profileDirectory = *options.profileDirectory;
  posix.devicePath = options.devicePath;
  posix.focuserDriverId = FocuserDriverId(name);
  return posix;
}

PosixOptions ToPosixOptions(const GlobalOptions& options) {
  if (options.focusers.size() > 1) {
    throw UsageError(
        "This command works on one focuser; --focuser was given " +
            std::to_string(options.focusers.size()) + " times.",
        "Name one, as in: kavrel status --focuser guide (only serve and indi take several).");
  }
  if (options.focusers.empty()) return ToPosixOptions(options, kFirstFocuserName);
  PosixOptions posix = ToPosixOptions(options, kFirstFocuserName);
  const std::string name = FocuserList(ResolveProfileDirectory(posix.profileDirectory))
                               .Require(options.focusers.front());
  return ToPosixOptions(options, name);
}

}  // namespace kavrel::cli
