// `kavrel indi` once its command line is read: every focuser served (each
// configured one, or those named with --focuser) in the server host, which
// gives each its platform (and simulated controller when asked) and its
// Focuser, and an INDI device in front of each; all the devices on one
// stream, standard input and output (as indiserver runs drivers) or a TCP
// server of their own, until the input ends or SIGINT/SIGTERM arrives. In both modes standard
// output carries INDI only; everything else goes to standard error.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "cli/command_context.h"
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
int RunIndi(const IndiOptions& options, CommandContext& context);

}  // namespace kavrel::cli
