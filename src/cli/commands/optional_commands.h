// Commands whose parts come from other front ends: `kavrel serve` (the Alpaca
// server) and `kavrel config edit` (the terminal setup form). Each has two
// definitions, chosen by the build: the real one when the part is built, and
// one that says clearly that this build lacks it.
#pragma once

#include "cli/command_line.h"

namespace kavrel::cli {

void AddServeCommand(CommandLine& commandLine);
void AddIndiCommand(CommandLine& commandLine);
// Adds `edit` under the `config` command.
void AddConfigEditCommand(CommandLine& commandLine, CLI::App& config);

}  // namespace kavrel::cli
