#include "cli/command_line.h"

#include <CLI/CLI.hpp>
#include <cstdint>
#include <limits>

#include "cli/commands/config_commands.h"
#include "cli/commands/driver_commands.h"
#include "cli/decimal_number.h"
#include "cli/error_report.h"
#include "cli/usage_error.h"

namespace kavrel::cli {
namespace {

constexpr const char* kHint =
    "Run 'kavrel --help' for the commands, 'kavrel COMMAND --help' for one.";

}  // namespace

CommandLine::CommandLine(CliHost& host, Console& console, InterruptSource& interrupt)
    : m_Root(std::make_unique<CLI::App>(
          "kavrel: drive a serial focuser controller through the Kavrel driver", "kavrel")),
      m_Context{GlobalOptions{}, host, console, interrupt} {
  CLI::App& root = *m_Root;
  // Global options are accepted before or after the command name.
  root.fallthrough();
  root.require_subcommand(1);
  root.add_option("--profile", m_Context.options.profileDirectory,
                  "Profile directory (default: $KAVREL_PROFILE_DIR, else "
                  "$XDG_CONFIG_HOME/kavrel, else ~/.config/kavrel)")
      ->type_name("DIR");
  root.add_option("--device", m_Context.options.devicePath,
                  "Serial device to open for this run, whatever COM port is set")
      ->type_name("PATH");
  root.add_flag("--trace", m_Context.options.trace,
                "Print every frame sent and received, with its time, on standard error");
  root.set_version_flag("--version",
                        "kavrel " + std::to_string(KAVREL_VERSION_MAJOR) + "." +
                            std::to_string(KAVREL_VERSION_MINOR) + "." +
                            std::to_string(KAVREL_VERSION_REVISION),
                        "Print the version of kavrel and exit");
  root.add_flag("--json", m_Context.options.json,
                "Print the data of the command as one JSON document on standard output");
  AddDriverCommands();
  AddConfigCommands();
}

CommandLine::~CommandLine() = default;

CLI::App& CommandLine::Root() { return *m_Root; }

CLI::App* CommandLine::AddCommand(CLI::App& parent, const std::string& name,
                                  const std::string& description, Action action) {
  CLI::App* command = parent.add_subcommand(name, description);
  m_Commands.push_back({command, std::move(action)});
  return command;
}

void CommandLine::AddDriverCommands() {
  AddCommand(*m_Root, "status",
             "Link, print Absolute, Link, Position, MaxStep, MaxIncrement, IsMoving, TempComp "
             "and TempCompAvailable, unlink",
             [this] { return RunStatus(m_Context); });

  CLI::App* move = AddCommand(
      *m_Root, "move",
      "Move to position N (absolute controller) or by N steps (timed controller) and wait for "
      "the motion to end; Ctrl-C halts the focuser",
      [this] { return RunMove(m_Context, m_MoveTarget); });
  move->add_option("N", m_MoveTarget,
                   "Target position, or a signed step count on a timed controller "
                   "(kavrel move -500)")
      ->required()
      ->transform(
          DecimalNumber(std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max()));

  AddCommand(*m_Root, "halt", "Link, stop the focuser, unlink",
             [this] { return RunHalt(m_Context); });
}

void CommandLine::AddConfigCommands() {
  CLI::App* config =
      AddCommand(*m_Root, "config",
                 "Show the seventeen settings with their stored text and the value in effect",
                 [this] { return RunConfigShow(m_Context); });
  config->require_subcommand(0, 1);

  CLI::App* set =
      AddCommand(*config, "set",
                 "Check VALUE and store it under the setting KEY: numbers as typed, choice "
                 "words in any letter case (True/False/on/off/yes/no, In/Out/inward/outward, "
                 "Slow/Medium/Fast, low/medium/high or X1/X2/X4) in their stored spelling; a "
                 "value the next link could not take is refused and nothing is stored",
                 [this] { return RunConfigSet(m_Context, m_SettingKey, m_SettingValue); });
  set->add_option("KEY", m_SettingKey, "One of the seventeen keys, e.g. \"Backlash Steps\"")
      ->required();
  set->add_option("VALUE", m_SettingValue, "The text to store (\"\" stands for the default)")
      ->required();

  CLI::App* port =
      AddCommand(*config, "port", "Make COM port number N open the device PATH",
                 [this] { return RunConfigPort(m_Context, m_PortNumber, m_DevicePath); });
  port->add_option("N", m_PortNumber, "COM port number, as the \"COM Port\" setting holds it")
      ->required()
      ->transform(
          DecimalNumber(std::numeric_limits<int16_t>::min(), std::numeric_limits<int16_t>::max()));
  port->add_option("PATH", m_DevicePath, "Absolute path of the serial device, e.g. /dev/ttyUSB0")
      ->required();
}

int CommandLine::Run(const std::vector<std::string>& arguments) {
  std::vector<const char*> argv{"kavrel"};
  for (const std::string& argument : arguments) argv.push_back(argument.c_str());
  return Run(static_cast<int>(argv.size()), argv.data());
}

int CommandLine::Run(int argc, const char* const* argv) {
  Console& console = m_Context.console;
  try {
    m_Root->parse(argc, argv);
  } catch (const CLI::CallForHelp&) {
    console.out << m_Root->help();
    return 0;
  } catch (const CLI::CallForAllHelp&) {
    console.out << m_Root->help("", CLI::AppFormatMode::All);
    return 0;
  } catch (const CLI::CallForVersion& version) {
    console.out << version.what() << "\n";
    return 0;
  } catch (const CLI::ParseError& error) {
    // A word that is no command reads as "a subcommand is required": name it.
    const std::vector<std::string> unknown = m_Root->remaining();
    if (m_Root->get_subcommands().empty() && !unknown.empty()) {
      console.err << "error: unknown command '" << unknown.front() << "'\n" << kHint << "\n";
    } else {
      console.err << "error: " << error.what() << "\n" << kHint << "\n";
    }
    return kExitUsage;
  }
  // The deepest command given: subcommands are registered after their parents.
  const Command* chosen = nullptr;
  for (const Command& command : m_Commands) {
    if (command.app->parsed()) chosen = &command;
  }
  if (chosen == nullptr) {
    console.err << "error: no command given\n" << kHint << "\n";
    return kExitUsage;
  }
  return RunAction(chosen->action);
}

int CommandLine::RunAction(const Action& action) {
  Console& console = m_Context.console;
  try {
    return action();
  } catch (const UsageError& error) {
    console.err << "error: " << error.what() << "\n" << error.Hint() << "\n";
    return kExitUsage;
  } catch (...) {
    const DriverError error = ToDriverError(std::current_exception());
    console.err << FormatError(error) << "\n";
    if (!error.Cause().empty()) console.err << "cause: " << error.Cause() << "\n";
    return kExitFailure;
  }
}

}  // namespace kavrel::cli
