// kavrel halt: stops whatever the controller is doing.
#include <nlohmann/json.hpp>

#include "cli/driver_commands.h"
#include "cli/focuser_session.h"

namespace kavrel::cli {

int RunHalt(CommandContext& context) {
  auto platform = context.host.OpenPlatform(context.options);
  FocuserSession session(*platform, context.options, context.console.err);
  session.Run([](Focuser& focuser) {
    focuser.Link(true);
    focuser.Halt();
    focuser.Link(false);
  });
  if (context.options.json) {
    context.console.out << nlohmann::ordered_json{{"Halted", true}}.dump() << "\n";
  } else {
    context.console.out << "Halted.\n";
  }
  return 0;
}

}  // namespace kavrel::cli
