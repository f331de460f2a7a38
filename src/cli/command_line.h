// The kavrel command line (CLI11): the global options, the subcommands and
// their actions, help for every command, and the translation of what goes
// wrong into exit statuses: 0 done, 1 a failure ("error: <description>
// (<source>, 0x<number>)" on standard error), 2 bad usage (with a hint).
// Commands that need more than the driver (sim, demo, serve, config edit) are
// added by the program that has those parts, through AddCommand.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "cli/command_context.h"

namespace CLI {
class App;
}

namespace kavrel::cli {

class CommandLine {
 public:
  using Action = std::function<int()>;

  // Adds the driver and settings commands (status, move, halt, config ...).
  CommandLine(CliHost& host, Console& console, StopSignals& stopSignals);
  ~CommandLine();
  CommandLine(const CommandLine&) = delete;
  CommandLine& operator=(const CommandLine&) = delete;

  CLI::App& Root();
  // The options as parsed; valid while an action runs.
  CommandContext& Context() { return m_Context; }
  // A subcommand of `parent` whose action runs when it is the deepest command
  // given. The action reads its options from variables bound to the returned app.
  CLI::App* AddCommand(CLI::App& parent, const std::string& name, const std::string& description,
                       Action action);

  int Run(int argc, const char* const* argv);
  int Run(const std::vector<std::string>& arguments);

 private:
  struct Command {
    CLI::App* app;
    Action action;
  };
  void AddDriverCommands();
  void AddConfigCommands();
  int RunAction(const Action& action);
  // The error as this run used it, its cause, then the command's own lines and the hints.
  void Report(const DriverError& error, const std::vector<std::string>& lines);

  std::unique_ptr<CLI::App> m_Root;
  CommandContext m_Context;
  std::vector<Command> m_Commands;
  // Storage bound to the options of the built-in commands.
  int32_t m_MoveTarget = 0;
  std::string m_SettingKey;
  std::string m_SettingValue;
  int16_t m_PortNumber = 0;
  std::string m_DevicePath;
  std::string m_FocuserName;
};

}  // namespace kavrel::cli
