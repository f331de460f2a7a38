// The commands that talk to the focuser through the driver: status, move and
// halt. Each links, does its work on the apartment, prints its result (text,
// or one JSON document with --json) and unlinks. They return the exit status.
#pragma once

#include <cstdint>
#include <optional>

#include "cli/command_context.h"
#include "driver/driver_error.h"

namespace kavrel::cli {

// Runs a driver command with the interrupt armed throughout. An interrupt ends
// a waiting receive with an error; `work` creates its FocuserSession itself,
// so that by the time the error arrives here the session is gone and its
// the stopping port has sent FQ. The command then ends with 128 + the signal.
template <class Work>
int RunInterruptible(CommandContext& context, Work&& work) {
  ArmedInterrupt armed(context.interrupt);
  try {
    return work();
  } catch (const DriverError&) {
    const std::optional<int> signal = context.interrupt.Requested();
    if (!signal) throw;
    context.console.err << kInterruptedMessage;
    return InterruptedExitCode(*signal);
  }
}

int RunStatus(CommandContext& context);
// Waits until IsMoving is False; an interrupt halts the focuser first.
int RunMove(CommandContext& context, int32_t newPosition);
int RunHalt(CommandContext& context);

}  // namespace kavrel::cli
