#include "cli/commands/program_commands.h"

#include <CLI/CLI.hpp>
#include <memory>

#include "cli/commands/demo_command.h"
#include "cli/commands/optional_commands.h"
#include "cli/commands/sim_command.h"
#include "cli/help_examples.h"

namespace kavrel::cli {

void AddProgramCommands(CommandLine& commandLine) {
  CLI::App& root = commandLine.Root();
  auto simOptions = std::make_shared<SimOptions>();
  CLI::App* sim = commandLine.AddCommand(
      root, "sim",
      "Serve a simulated focuser controller on a new pseudo-terminal and print its device path; "
      "runs until Ctrl-C",
      [&commandLine, simOptions] { return RunSim(commandLine.Context(), *simOptions); });
  AddSimOptions(*sim, *simOptions);
  sim->footer(FormatExamples({
      {"kavrel sim", "paced as a 9600-baud line; prints the pty's path"},
      {"kavrel sim --baud 0 --mode timed", "a timed controller, answering at pty speed"},
      {"kavrel sim --log - --backlash 30", "every frame on stdout, with 30 steps of backlash"},
  }));

  commandLine
      .AddCommand(root, "demo",
                  "Tour the driver on simulated controllers through the real serial code, printing "
                  "every frame (uses a temporary profile)",
                  [&commandLine] { return RunDemo(commandLine.Context()); })
      ->footer(FormatExamples({
          {"kavrel demo", "the tour, with an explanation of every frame"},
          {"kavrel demo | less", "the same, to read at leisure"},
      }));

  AddServeCommand(commandLine);
  AddIndiCommand(commandLine);
  AddConfigEditCommand(commandLine, *root.get_subcommand("config"));
}

}  // namespace kavrel::cli
