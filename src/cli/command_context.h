// Everything a command needs for one run: the global options as parsed, the
// host that opens the platform, the console, and the stop signals (Ctrl-C,
// SIGTERM) a command arms around what must end cleanly.
#pragma once

#include "cli/cli_host.h"
#include "cli/console.h"
#include "cli/global_options.h"
#include "platform/posix/stop_signals.h"

namespace kavrel::cli {

struct CommandContext {
  GlobalOptions options;
  CliHost& host;
  Console& console;
  StopSignals& stopSignals;
};

}  // namespace kavrel::cli
