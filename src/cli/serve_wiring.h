// `kavrel serve` once its command line is read: the simulated controller on a
// pseudo-terminal when asked (--simulate), the event loop apartment, the
// POSIX services (profile directory, serial device) and the Alpaca server
// over them, until SIGINT or SIGTERM.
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
  // With `simulate` the device is the simulator's pty, never --device.
  bool simulate = false;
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
