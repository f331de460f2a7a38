// Which focusers a server of several (`kavrel serve`, `kavrel indi`) serves,
// in device order; the server host gives each its own platform, so nothing
// on one focuser waits for another's.
#pragma once

#include <string>
#include <vector>

#include "cli/command_context.h"

namespace kavrel::cli {

// The focusers this run of `command` serves, by their stored names: every
// one of the profile, or those --focuser names in that order; with a
// `simulateCount` above 0 (--simulate N), the first that many. Fails
// (UsageError) on a focuser named twice, too few for the count, or --device
// with several.
std::vector<std::string> FocusersToServe(CommandContext& context, int simulateCount,
                                         const std::string& command);

}  // namespace kavrel::cli
