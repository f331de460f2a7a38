// `kavrel indi` once its command line is read: the focuser in the server
// host (which gives it its platform, and a simulated controller when asked),
// and the INDI device in front of it on standard input and output (as
// indiserver runs drivers) or as its own TCP server, until the input ends or
// SIGINT/SIGTERM arrives. In both modes
// standard output carries INDI only; everything else goes to standard error.
#pragma once

#include <optional>
#include <string>

#include "cli/command_context.h"
#include "simulator/controller_config.h"

namespace kavrel::cli {

struct IndiOptions {
  // Without a port, INDI runs on standard input and output.
  std::optional<int> port;
  std::string bindAddress = "127.0.0.1";
  std::string deviceName = "Kavrel";
  bool simulate = false;
  ControllerConfig simulator;
};

// Returns 0 once the input has ended or a signal came; failures are thrown
// as DriverErrors.
int RunIndi(const IndiOptions& options, CommandContext& context);

}  // namespace kavrel::cli
