// kavrel halt: stops whatever the controller is doing. FQ goes out as soon as
// the port is open, before the link waits for any reply, so a controller that
// no longer answers still gets it; the link's own Halt follows.
#include <nlohmann/json.hpp>

#include "cli/commands/driver_commands.h"
#include "cli/commands/focuser_session.h"

namespace kavrel::cli {
namespace {

void PrintHalted(const CommandContext& context) {
  if (context.options.json) {
    context.console.out << nlohmann::ordered_json{{"Halted", true}}.dump() << "\n";
  } else {
    context.console.out << "Halted.\n";
  }
}

}  // namespace

int RunHalt(CommandContext& context) {
  return RunInterruptible(context, [&context] {
    auto platform = context.host.OpenPlatform(context.options);
    FocuserSession session(*platform, context.options, context.console.err,
                           StoppingRules{.stopOnOpen = true, .interrupt = &context.interrupt});
    session.Run([](Focuser& focuser) {
      focuser.Link(true);
      focuser.Halt();
      focuser.Link(false);
    });
    PrintHalted(context);
    return 0;
  });
}

}  // namespace kavrel::cli
