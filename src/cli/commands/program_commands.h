// The commands of the kavrel program beyond the driver and settings commands:
// sim and demo (the simulator on a pseudo-terminal), and those of the other
// front ends built into this program.
#pragma once

#include "cli/command_line.h"
#include "platform/posix/stop_signals.h"

namespace kavrel::cli {

// `stopSignals` are the process's: `serve` waits on them.
void AddProgramCommands(CommandLine& commandLine, StopSignals& stopSignals);

}  // namespace kavrel::cli
