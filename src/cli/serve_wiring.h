// `kavrel serve` once its command line is read: for every focuser served
// (each configured one, or those named with --focuser) a simulated
// controller on a pseudo-terminal when asked (--simulate), an event loop
// apartment of its own and its POSIX services (profile entry, serial
// device); one Alpaca server over them all, until SIGINT or SIGTERM.
#pragma once

#include "alpaca/alpaca_options.h"
#include "cli/console.h"
#include "cli/global_options.h"
#include "platform/posix/posix_services.h"
#include "platform/posix/stop_signals.h"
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

// Whether the device a link opens was chosen by the user: given with
// --device (`overridden`; /etc/default/kavrel passes it so) or mapped in the
// port table. Never the /dev/ttyS fallback. Such a device is opened at a
// server's start to halt a motor left running.
bool DeviceChosenByUser(PosixServices& services, bool overridden);

// Returns 0 once stopped by a signal; failures are thrown as DriverErrors.
// Waits on `stopSignals`, arming them for the run.
int RunServe(const ServeOptions& options, const GlobalOptions& global, Console& console,
             StopSignals& stopSignals);

}  // namespace kavrel::cli
