#include "cli/commands/program_commands.h"

#include <CLI/CLI.hpp>
#include <memory>

#include "cli/commands/demo_command.h"
#include "cli/commands/optional_commands.h"
#include "cli/commands/sim_command.h"

namespace kavrel::cli {

void AddProgramCommands(CommandLine& commandLine, StopSignals& stopSignals) {
  CLI::App& root = commandLine.Root();
  auto simOptions = std::make_shared<SimOptions>();
  CLI::App* sim = commandLine.AddCommand(
      root, "sim",
      "Serve a simulated focuser controller on a new pseudo-terminal and print its device path; "
      "runs until Ctrl-C",
      [&commandLine, simOptions] { return RunSim(commandLine.Context(), *simOptions); });
  AddSimOptions(*sim, *simOptions);

  commandLine.AddCommand(
      root, "demo",
      "Tour the driver on simulated controllers through the real serial code, printing every "
      "frame (uses a temporary profile)",
      [&commandLine] { return RunDemo(commandLine.Context()); });

  AddServeCommand(commandLine, stopSignals);
  AddIndiCommand(commandLine, stopSignals);
  AddConfigEditCommand(commandLine, *root.get_subcommand("config"));
}

}  // namespace kavrel::cli
