// The commands of the kavrel program beyond the driver and settings commands:
// sim and demo (the simulator on a pseudo-terminal), and those of the other
// front ends built into this program.
#pragma once

#include "cli/command_line.h"

namespace kavrel::cli {

void AddProgramCommands(CommandLine& commandLine);

}  // namespace kavrel::cli
