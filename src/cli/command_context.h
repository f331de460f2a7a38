// Everything a command needs for one run: the global options as parsed, the
// host that opens the platform, the console, and the interrupt source.
#pragma once

#include "cli/cli_host.h"
#include "cli/console.h"
#include "cli/global_options.h"
#include "cli/interrupt_source.h"

namespace kavrel::cli {

struct CommandContext {
  GlobalOptions options;
  CliHost& host;
  Console& console;
  InterruptSource& interrupt;
};

}  // namespace kavrel::cli
