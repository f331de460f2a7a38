// kavrel demo: a tour of the driver on a simulated controller, through the
// real serial code. It serves the controller on a pseudo-terminal in this
// process, keeps its settings in a temporary profile directory (the user's
// settings are never touched), and prints every frame with its time and a
// one-line explanation: the link handshake, an absolute move with backlash
// and nudge, a halt during a move, and a timed move on a second controller.
#pragma once

#include "cli/command_context.h"

namespace kavrel::cli {

int RunDemo(CommandContext& context);

}  // namespace kavrel::cli
