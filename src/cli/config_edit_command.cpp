// `kavrel config edit`: the setup form on the terminal. It writes the
// profile store directly, as the setup dialog does; a linked driver elsewhere
// takes the new values at its next link.
#include <CLI/CLI.hpp>

#include "cli/optional_commands.h"
#include "cli/setup_terminal_form.h"

namespace kavrel::cli {

void AddConfigEditCommand(CommandLine& commandLine, CLI::App& config) {
  commandLine.AddCommand(
      config, "edit", "Edit the settings in the setup form on this terminal", [&commandLine] {
        CommandContext& context = commandLine.Context();
        auto platform = context.host.OpenPlatform(context.options);
        const SetupOutcome outcome = RunTerminalSetup(platform->Services());
        context.console.out << (outcome == SetupOutcome::kSaved ? "Saved.\n"
                                                                : "Cancelled: nothing stored.\n");
        return 0;
      });
}

}  // namespace kavrel::cli
