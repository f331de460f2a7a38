// `kavrel indi` once its command line is read: for every focuser served
// (each configured one, or those named with --focuser) a simulated
// controller on a pseudo-terminal when asked, an event loop apartment of its
// own and its POSIX services, the Focuser on them, and an INDI device in
// front of it; all the devices on one stream, standard input and output (as
// indiserver runs drivers) or a TCP server of their own, until the input
// ends or SIGINT/SIGTERM arrives. In both modes standard output carries INDI
// only; everything else goes to standard error.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "cli/console.h"
#include "cli/global_options.h"
#include "platform/posix/stop_signals.h"
#include "simulator/controller_config.h"

namespace kavrel::cli {

struct IndiOptions {
  // Without a port, INDI runs on standard input and output.
  std::optional<int> port;
  std::string bindAddress = "127.0.0.1";
  // --name: the device's name, where one focuser is served.
  std::optional<std::string> deviceName;
  // INDIDEV when set and not empty: the name indiserver started the driver
  // under, which the first device takes unless --name is given.
  std::optional<std::string> startedAs;
  bool simulate = false;
  // --simulate N: the first N focusers, each on a simulated controller (0:
  // every one served).
  int simulateCount = 0;
  ControllerConfig simulator;
};

// The INDI device name of the focuser `focuser` (its stored name) when none
// is given: "Kavrel" for the profile's first, "Kavrel NAME" for each other,
// so no two can be the same (focuser names have no spaces).
std::string DefaultDeviceName(const std::string& focuser);
// The device names of `focusers` in order. Fails (UsageError) for --name
// with several focusers, and where INDIDEV gives the first device another
// one's name.
std::vector<std::string> DeviceNames(const std::vector<std::string>& focusers,
                                     const IndiOptions& options);

// Returns 0 once the input has ended or a signal came; failures are thrown
// as DriverErrors.
// Waits on `stopSignals`, arming them for the run.
int RunIndi(const IndiOptions& options, const GlobalOptions& global, Console& console,
            StopSignals& stopSignals);

}  // namespace kavrel::cli
