// The commands that talk to the focuser through the driver: status, move and
// halt. Each links, does its work on the apartment, prints its result (text,
// or one JSON document with --json) and unlinks. They return the exit status.
#pragma once

#include <cstdint>

#include "cli/command_context.h"

namespace kavrel::cli {

int RunStatus(CommandContext& context);
// Waits until IsMoving is False; an interrupt halts the focuser first.
int RunMove(CommandContext& context, int32_t newPosition);
int RunHalt(CommandContext& context);

}  // namespace kavrel::cli
