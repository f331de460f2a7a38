// kavrel halt when another process holds the port: a kavrel process that
// holds it is asked to halt through its own driver and says where the motor
// stopped; any other holder is named (PID and program, as far as the system
// tells this user) with what to do.
#pragma once

#include "cli/command_context.h"
#include "errors/driver_error.h"

namespace kavrel::cli {

// Whether a link failed because another program holds the port.
bool IsPortInUse(const DriverError& error);

// After `inUse` (IsPortInUse): the exit status once the holder halted, or
// an AdvisedError that names the holders.
int HaltThroughHolder(CommandContext& context, const DriverError& inUse);

}  // namespace kavrel::cli
