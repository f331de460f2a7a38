// The servers' --simulate [N]: each focuser on a simulated controller of its
// own, instead of the devices of the profile or --device.
#pragma once

#include <CLI/CLI.hpp>
#include <string>

#include "cli/command_context.h"

namespace kavrel::cli {

// Adds --simulate [N] to `server`, its N stored in `simulateCount`.
CLI::Option* AddSimulateOption(CLI::App& server, int& simulateCount);

// Whether --simulate was given to `command` ("serve", "indi"); refused with a
// UsageError beside --device, which names a real device.
bool SimulateGiven(const CLI::Option& simulate, const CommandContext& context,
                   const std::string& command);

}  // namespace kavrel::cli
