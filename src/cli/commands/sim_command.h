// kavrel sim: serves a simulated focuser controller on a new pseudo-terminal
// until interrupted. The device path goes to standard output (alone on its
// line, for scripts); what to do with it goes to standard error.
#pragma once

#include <optional>
#include <string>

#include "cli/command_context.h"
#include "simulator/controller_config.h"

namespace CLI {
class App;
}

namespace kavrel::cli {

struct SimOptions {
  std::string mode = "absolute";
  std::string resolution = "L";
  ControllerConfig controller;
  // The line speed whose pace the simulator keeps; 0 answers at pty speed.
  int32_t baud = 9600;
  // Where each frame goes, "-" for standard output; none when not given.
  std::optional<std::string> logPath;
};

// Binds the simulator's options to `command`.
void AddSimOptions(CLI::App& command, SimOptions& options);
int RunSim(CommandContext& context, const SimOptions& options);

// The controller configuration the options describe.
ControllerConfig ToControllerConfig(const SimOptions& options);

}  // namespace kavrel::cli
