// kavrel status: the members a client sees, read while linked.
#include <iomanip>
#include <nlohmann/json.hpp>
#include <optional>

#include "cli/commands/driver_commands.h"
#include "cli/commands/focuser_session.h"

namespace kavrel::cli {
namespace {

struct Status {
  bool absolute = false;
  bool link = false;
  std::optional<int32_t> position;
  int32_t maxStep = 0;
  int32_t maxIncrement = 0;
  bool isMoving = false;
  bool tempComp = false;
  bool tempCompAvailable = false;
};

const char* Text(bool value) { return value ? "True" : "False"; }

void PrintText(std::ostream& out, const Status& status) {
  auto line = [&out](const char* name, const std::string& value) {
    out << std::left << std::setw(19) << name << value << "\n";
  };
  line("Absolute", Text(status.absolute));
  line("Link", Text(status.link));
  if (status.position) line("Position", std::to_string(*status.position));
  line("MaxStep", std::to_string(status.maxStep));
  line("MaxIncrement", std::to_string(status.maxIncrement));
  line("IsMoving", Text(status.isMoving));
  line("TempComp", Text(status.tempComp));
  line("TempCompAvailable", Text(status.tempCompAvailable));
}

void PrintJson(std::ostream& out, const Status& status) {
  nlohmann::ordered_json document;
  document["Absolute"] = status.absolute;
  document["Link"] = status.link;
  // Present in every document, so readers need not test for the key.
  document["Position"] = status.position ? nlohmann::ordered_json(*status.position) : nullptr;
  document["MaxStep"] = status.maxStep;
  document["MaxIncrement"] = status.maxIncrement;
  document["IsMoving"] = status.isMoving;
  document["TempComp"] = status.tempComp;
  document["TempCompAvailable"] = status.tempCompAvailable;
  out << document.dump(2) << "\n";
}

int ShowStatus(CommandContext& context) {
  auto platform = context.host.OpenPlatform(context.options);
  FocuserSession session(*platform, context.options, context.console.err,
                         StoppingRules{.interrupt = &context.interrupt});
  const Status status = session.Run([](Focuser& focuser) {
    focuser.Link(true);
    Status read;
    read.absolute = focuser.Absolute();
    read.link = focuser.Link();
    if (read.absolute) read.position = focuser.position();
    read.maxStep = focuser.MaxStep();
    read.maxIncrement = focuser.MaxIncrement();
    read.isMoving = focuser.IsMoving();
    read.tempComp = focuser.TempComp();
    read.tempCompAvailable = focuser.TempCompAvailable();
    focuser.Link(false);
    return read;
  });
  if (context.options.json) {
    PrintJson(context.console.out, status);
  } else {
    PrintText(context.console.out, status);
  }
  return 0;
}

}  // namespace

int RunStatus(CommandContext& context) {
  return RunInterruptible(context, [&context] { return ShowStatus(context); });
}

}  // namespace kavrel::cli
