// `kavrel serve` as one call for the CLI: starts the event loop apartment,
// the simulated controller on a pseudo-terminal when asked (--simulate), the
// POSIX services (profile directory, serial device), and runs the Alpaca
// server until SIGINT or SIGTERM.
#pragma once

#include <ostream>

#include "alpaca/alpaca_options.h"
#include "platform/posix/posix_services.h"
#include "simulator/controller_config.h"

namespace kavrel::alpaca {

struct ServeCommandOptions {
  AlpacaOptions alpaca;
  // --profile DIR and --device PATH; with `simulate` the device is the pty.
  PosixOptions posix;
  bool simulate = false;
  ControllerConfig simulator;
};

// Returns the process exit status; failures are printed to `errors` as
// "error: <description> (<source>, 0x<number>)".
int RunServeCommand(const ServeCommandOptions& options, std::ostream& out, std::ostream& errors);

}  // namespace kavrel::alpaca
