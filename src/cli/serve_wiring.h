// `kavrel serve` once its command line is read: the focusers served (each
// configured one, or those named with --focuser) in the server host, which
// gives each its platform (and simulated controller with --simulate); one
// Alpaca server in front of them all, until SIGINT or SIGTERM.
#pragma once

#include "alpaca/alpaca_options.h"
#include "cli/command_context.h"
#include "simulator/controller_config.h"

namespace kavrel::cli {

struct ServeOptions {
  alpaca::AlpacaOptions alpaca;
  // With `simulate` each device is a simulator's pty, never --device.
  bool simulate = false;
  // --simulate N: serve the first N focusers, each on a simulated controller
  // (0: as many as are served).
  int simulateCount = 0;
  // One line per request on standard error (--log-requests).
  bool logRequests = false;
  ControllerConfig simulator;
};

// Returns 0 once stopped by a signal; failures are thrown as DriverErrors.
int RunServe(const ServeOptions& options, CommandContext& context);

}  // namespace kavrel::cli
