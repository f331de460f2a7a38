// The commands that talk to the focuser through the driver: status, move and
// halt. Each links, does its work on the apartment, prints its result (text,
// or one JSON document with --json) and unlinks. They return the exit status.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>

#include "cli/command_context.h"
#include "cli/stopping_services.h"
#include "errors/driver_error.h"

namespace kavrel::cli {

// Runs a driver command with the interrupt armed throughout. `work` creates
// its FocuserSession itself with the guard it is given (`guard` with the
// interrupt, a record of the stop and, when a person watches standard error,
// a "Linking to DEVICE..." notice as the port opens), so that by the time an
// interrupted receive's error arrives here the session is gone and its guard
// has sent FQ. The command then says whether FQ went out and ends with 128 +
// the signal.
int RunInterruptible(CommandContext& context, StoppingRules guard,
                     const std::function<int(const StoppingRules&)>& work);

int RunStatus(CommandContext& context);
// Waits until IsMoving is False; an interrupt halts the focuser first.
int RunMove(CommandContext& context, int32_t newPosition);
int RunHalt(CommandContext& context);

}  // namespace kavrel::cli
