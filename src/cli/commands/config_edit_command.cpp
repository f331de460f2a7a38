// `kavrel config edit`: the driver's SetupDialog, shown as the setup form on
// this terminal. It writes the profile store, as the setup dialog does; a
// linked driver elsewhere takes the new values at its next link.
#include <CLI/CLI.hpp>

#include "cli/commands/focuser_session.h"
#include "cli/commands/optional_commands.h"
#include "cli/help_examples.h"
#include "terminal_form/setup_terminal_form.h"

namespace kavrel::cli {

void AddConfigEditCommand(CommandLine& commandLine, CLI::App& config) {
  commandLine
      .AddCommand(config, "edit", "Edit the settings in the setup form on this terminal",
                  [&commandLine] {
                    CommandContext& context = commandLine.Context();
                    auto platform = context.host.OpenPlatform(context.options);
                    // Outlives the session's Focuser.
                    TerminalSetupPresenter presenter(platform->Services().GetSerialDeviceChoices());
                    platform->SetSetupPresenter(&presenter);
                    FocuserSession session(*platform, context.options, context.console.err);
                    session.Run([](Focuser& focuser) { focuser.SetupDialog(); });
                    context.console.out
                        << (presenter.Saved() ? "Saved.\n" : "Cancelled: nothing stored.\n");
                    return 0;
                  })
      ->footer(FormatExamples({
          {"kavrel config edit", "Tab moves, Space ticks, Enter presses a button, Esc cancels"},
          {"kavrel --profile /var/lib/kavrel config edit", "the settings of another profile"},
      }));
}

}  // namespace kavrel::cli
