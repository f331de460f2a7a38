// What a server of several focusers (`kavrel serve`, `kavrel indi`) serves:
// which focusers of the profile, in device order, and for each one its own
// platform (simulated controller, apartment thread, POSIX services), so
// nothing on one focuser waits for another's.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "cli/global_options.h"
#include "platform/posix/posix_services.h"
#include "platform/posix/posix_stack.h"
#include "simulator/pty_server.h"

namespace kavrel::cli {

// The focusers this run of `command` serves, by their stored names: every
// one of the profile, or those --focuser names in that order; with
// `simulate` and a count above 0, the first `simulateCount` of them. Fails
// (UsageError) on a focuser named twice, too few for the count, or --device
// with several.
std::vector<std::string> FocusersToServe(const GlobalOptions& global, bool simulate,
                                         int simulateCount, const std::string& command);

// One focuser's own platform: its simulator, apartment thread and services.
struct FocuserPlatform {
  FocuserPlatform(const std::string& focuserName, PosixOptions posix,
                  std::unique_ptr<PtyServer> simulated)
      : name(focuserName), simulator(std::move(simulated)), stack(std::move(posix)) {}
  std::string name;
  std::unique_ptr<PtyServer> simulator;
  PosixStack stack;
};

}  // namespace kavrel::cli
