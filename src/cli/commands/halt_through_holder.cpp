#include "cli/commands/halt_through_holder.h"

#include <nlohmann/json.hpp>

#include "cli/error_advice.h"
#include "errors/errors.h"

namespace kavrel::cli {
namespace {

void PrintHaltedByHolder(const CommandContext& context, const std::string& device,
                         const HolderHaltReply& reply) {
  const std::optional<int32_t>& position = reply.outcome.position;
  if (context.options.json) {
    nlohmann::ordered_json document;
    document["Halted"] = true;
    document["Position"] = position ? nlohmann::ordered_json(*position) : nullptr;
    document["HaltedBy"] = reply.holderPid;
    context.console.out << document.dump(2) << "\n";
    return;
  }
  context.console.out << "Halted by kavrel process " << reply.holderPid << ", which holds "
                      << device << ".";
  if (position) context.console.out << " Position " << *position;
  context.console.out << "\n";
}

std::string Named(const PortHolder& holder) {
  return "process " + std::to_string(holder.pid) +
         (holder.name.empty() ? std::string() : " (" + holder.name + ")");
}

std::vector<std::string> HolderAdvice(const std::string& device,
                                      const std::vector<PortHolder>& holders) {
  if (holders.empty()) {
    return {"note: no process that this user may see has " + device +
                " open: another user's program holds it.",
            "hint: sudo kavrel halt asks a kavrel process of any user to halt, and names any "
            "other program."};
  }
  std::vector<std::string> lines;
  for (const PortHolder& holder : holders) {
    lines.push_back("note: " + device + " is held by " + Named(holder) + ".");
  }
  for (const PortHolder& holder : holders) {
    const std::string pid = std::to_string(holder.pid);
    if (holder.name == "kavrel") {
      lines.push_back(
          "hint: that kavrel does not answer halt requests (an older one, or one "
          "that could not serve them): Ctrl-C in its shell, or kill -INT " +
          pid + ", halts the motor as it ends.");
    } else {
      lines.push_back("hint: stop the motor in that program, or end it (kill " + pid +
                      ") and run kavrel halt again.");
    }
  }
  return lines;
}

}  // namespace

bool IsPortInUse(const DriverError& error) {
  return error.Source() == errors::kSerialSource &&
         error.Description().find(errors::kPortInUse) != std::string::npos;
}

int HaltThroughHolder(CommandContext& context, const DriverError& inUse) {
  const std::optional<std::string> device = DeviceInCause(inUse.Cause());
  if (!device) throw inUse;
  const std::optional<HolderHaltReply> reply = context.host.AskHolderToHalt(*device);
  if (!reply) throw AdvisedError(inUse, HolderAdvice(*device, context.host.PortHolders(*device)));
  if (!reply->outcome.halted) {
    throw DriverError(errors::kUnexpected, errors::kComponentSource,
                      "The kavrel process " + std::to_string(reply->holderPid) + " that holds " +
                          *device + " could not halt the focuser: " + reply->outcome.failure);
  }
  PrintHaltedByHolder(context, *device, *reply);
  return 0;
}

}  // namespace kavrel::cli
