#include "cli/commands/driver_commands.h"
#include "cli/error_advice.h"

namespace kavrel::cli {

int RunInterruptible(CommandContext& context, StoppingRules guard,
                     const std::function<int(const StoppingRules&)>& work) {
  guard.interrupt = &context.stopSignals;
  guard.record = std::make_shared<StopRecord>();
  // A device that is only a COM port's fallback is said at once, before a
  // silent one keeps the link waiting for its timeout.
  std::ostream& err = context.console.err;
  guard.onOpen = [&err,
                  terminal = context.console.errIsTerminal](const std::string& deviceContext) {
    if (terminal) err << "Linking to " << DeviceFromContext(deviceContext) << "\u2026\n";
    if (const std::optional<std::string> note = DefaultDeviceNote(deviceContext)) {
      err << *note << "\n";
    }
    err << std::flush;
  };
  ArmedStopSignals armed(context.stopSignals);
  try {
    return work(guard);
  } catch (const DriverError&) {
    const std::optional<int> signal = context.stopSignals.Requested();
    if (!signal) throw;
    // Nothing has confirmed a stop: say only what went out.
    context.console.err << (guard.record->stopSent
                                ? "interrupted: FQ (stop) was sent to the controller, which had "
                                  "not answered, so the stop is not confirmed\n"
                                : "interrupted: FQ (stop) could not be sent; the focuser was not "
                                  "told to stop\n");
    return InterruptedExitCode(*signal);
  }
}

}  // namespace kavrel::cli
