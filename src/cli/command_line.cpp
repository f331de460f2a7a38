#include "cli/command_line.h"

#include <CLI/CLI.hpp>
#include <cstdint>
#include <limits>

#include "cli/commands/config_commands.h"
#include "cli/commands/driver_commands.h"
#include "cli/decimal_number.h"
#include "cli/error_advice.h"
#include "cli/error_report.h"
#include "cli/help_examples.h"
#include "cli/usage_error.h"
#include "settings/entry_rules.h"

namespace kavrel::cli {
namespace {

constexpr const char* kHint =
    "Run 'kavrel --help' for the commands, 'kavrel COMMAND --help' for one.";

}  // namespace

CommandLine::CommandLine(CliHost& host, Console& console, StopSignals& stopSignals)
    : m_Root(std::make_unique<CLI::App>(
          "kavrel: drive a serial focuser controller through the Kavrel driver", "kavrel")),
      m_Context{GlobalOptions{}, host, console, stopSignals} {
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
  root.add_option("--focuser", m_Context.options.focusers,
                  "Which focuser of the profile (default: the first, Kavrel); serve takes it "
                  "more than once and serves every focuser without it")
      ->type_name("NAME")
      ->allow_extra_args(false)
      ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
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
  // Set after the commands: a subcommand created later starts with its parent's footer.
  root.footer(
      "Settings: 'kavrel config' shows them; 'kavrel config set KEY VALUE' stores one;\n"
      "'kavrel config port N PATH' makes COM port N open a device; 'kavrel config edit'\n"
      "edits them all in the setup form. 'kavrel COMMAND --help' tells more.\n\n" +
      FormatExamples({
          {"kavrel sim", "a simulated controller on a new pty; prints its path"},
          {"kavrel --device /dev/ttyUSB0 status", "link, show the focuser, unlink"},
          {"kavrel config port 1 /dev/ttyUSB0", "COM port 1 opens /dev/ttyUSB0 from now on"},
      }));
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
             [this] { return RunStatus(m_Context); })
      ->footer(FormatExamples({
          {"kavrel --device /dev/ttyUSB0 status", "the focuser on that device"},
          {"kavrel status", "the device of the \"COM Port\" setting"},
          {"kavrel --json status", "the same as one JSON document"},
      }));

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
  move->footer(FormatExamples({
      {"kavrel move 2000", "to position 2000 (absolute controller)"},
      {"kavrel move -500", "500 steps inward (timed controller)"},
      {"kavrel --trace move 2000", "with every frame and its time on stderr"},
  }));

  AddCommand(*m_Root, "halt",
             "Stop the focuser: FQ goes out as soon as the port is open, again once linked, "
             "then it unlinks",
             [this] { return RunHalt(m_Context); })
      ->footer(FormatExamples({
          {"kavrel halt", "stop the focuser of the \"COM Port\" setting"},
          {"kavrel --device /dev/ttyUSB0 halt", "stop the focuser on that device"},
      }));
}

void CommandLine::AddConfigCommands() {
  CLI::App* config =
      AddCommand(*m_Root, "config",
                 "Show the seventeen settings with their stored text and the value in effect",
                 [this] { return RunConfigShow(m_Context); });
  config->require_subcommand(0, 1);
  config->footer(FormatExamples({
      {"kavrel config", "the table of settings and the port table"},
      {"kavrel config set \"Backlash Steps\" 20", "store one setting"},
      {"kavrel config port 1 /dev/ttyUSB0", "COM port 1 opens /dev/ttyUSB0"},
      {"kavrel config edit", "the setup form on this terminal"},
  }));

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
  set->footer(FormatExamples({
      {"kavrel config set \"Backlash Steps\" 20", "quote a key that has blanks"},
      {"kavrel config set \"Move In Speed\" Fast", "Slow, Medium or Fast"},
      {"kavrel config set \"Max Step\" \"\"", "back to the default"},
  }));

  CLI::App* port =
      AddCommand(*config, "port", "Make COM port number N open the device PATH",
                 [this] { return RunConfigPort(m_Context, m_PortNumber, m_DevicePath); });
  port->add_option("N", m_PortNumber, "COM port number, as the \"COM Port\" setting holds it")
      ->required()
      ->transform(DecimalNumber(settings::RangeOf(settings::kComPort)->lowest,
                                settings::RangeOf(settings::kComPort)->highest));
  port->add_option("PATH", m_DevicePath, "Absolute path of the serial device, e.g. /dev/ttyUSB0")
      ->required();
  AddCommand(*config, "add",
             "Add a focuser NAME to the profile, with the default settings and a port table "
             "of its own; kavrel serve then serves it too",
             [this] { return RunConfigAdd(m_Context, m_FocuserName); })
      ->footer(FormatExamples({
          {"kavrel config add guide", "a second focuser named guide"},
          {"kavrel --profile /var/lib/kavrel config add guide",
           "for the service (then restart it)"},
      }))
      ->add_option("NAME", m_FocuserName,
                   "1 to 32 letters, digits, '-' and '_', starting with a letter or digit")
      ->required();
  AddCommand(*config, "remove",
             "Remove the focuser NAME with its settings and port table; refused while a "
             "kavrel serve serves it, and for the first focuser",
             [this] { return RunConfigRemove(m_Context, m_FocuserName); })
      ->footer(FormatExamples({
          {"kavrel config remove guide", "its settings and port table go with it"},
          {"kavrel --profile /var/lib/kavrel config remove guide", "stop the service first"},
      }))
      ->add_option("NAME", m_FocuserName, "The name of an added focuser")
      ->required();

  port->footer(FormatExamples({
      {"kavrel config port 1 /dev/ttyUSB0", "COM port 1 opens /dev/ttyUSB0"},
      {"kavrel config port 1 /dev/ttyUSB1 --focuser guide", "in the port table of guide"},
      {"kavrel config port 2 /dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A12345-if00-port0",
       "by the adapter's name, stable across reboots"},
  }));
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
  } catch (const AdvisedError& advised) {
    Report(advised.Error(), advised.Lines());
    return kExitFailure;
  } catch (...) {
    Report(ToDriverError(std::current_exception()), {});
    return kExitFailure;
  }
}

void CommandLine::Report(const DriverError& error, const std::vector<std::string>& lines) {
  std::ostream& err = m_Context.console.err;
  // The headline leads: a link refused for a stored setting says which, and
  // a port that did not open says so without the clients' "COM Port = n".
  err << FormatError(error) << "\n";
  if (!error.Cause().empty()) err << "cause: " << error.Cause() << "\n";
  for (const std::string& line : lines) err << line << "\n";
  for (const std::string& line : HintsFor(error, m_Context.host)) err << line << "\n";
}

}  // namespace kavrel::cli
