// kavrel halt: stops whatever the controller is doing. FQ goes out as soon as
// the port is open, before the link waits for any reply, so a controller that
// no longer answers still gets it; the link's own Halt follows. When another
// process holds the port, a kavrel holder is asked to halt instead.
#include <nlohmann/json.hpp>

#include "cli/commands/driver_commands.h"
#include "cli/commands/focuser_session.h"
#include "cli/commands/halt_through_holder.h"
#include "cli/error_advice.h"

namespace kavrel::cli {
namespace {

void PrintHalted(const CommandContext& context) {
  if (context.options.json) {
    context.console.out << nlohmann::ordered_json{{"Halted", true}}.dump(2) << "\n";
  } else {
    context.console.out << "Halted.\n";
  }
}

}  // namespace

int RunHalt(CommandContext& context) {
  StoppingRules stopFirst;
  stopFirst.stopOnOpen = true;
  return RunInterruptible(context, std::move(stopFirst), [&context](const StoppingRules& guard) {
    auto platform = context.host.OpenPlatform(context.options);
    try {
      FocuserSession session(*platform, context.options, context.console.err, guard);
      session.Run([](Focuser& focuser) {
        focuser.Link(true);
        focuser.Halt();
        focuser.Link(false);
      });
    } catch (const DriverError& error) {
      if (!context.stopSignals.Requested() && IsPortInUse(error)) {
        return HaltThroughHolder(context, error);
      }
      if (context.stopSignals.Requested() || !guard.record->stopSent) throw;
      // The early FQ is all the motor got; whether it stopped is unknown.
      throw AdvisedError(error, {std::string("note: FQ (stop) was sent as soon as the port "
                                             "opened, but ") +
                                 (IsSilentController(error) ? "the controller did not answer"
                                                            : "the link then failed") +
                                 ", so the stop could not be confirmed."});
    }
    PrintHalted(context);
    return 0;
  });
}

}  // namespace kavrel::cli
