// kavrel: the command-line front end of the Kavrel focuser driver.
#include <unistd.h>

#include <iostream>
#include <memory>

#include "cli/command_line.h"
#include "cli/commands/program_commands.h"
#include "cli/error_report.h"
#include "cli/posix_host.h"
#include "platform/posix/stop_signals.h"

int main(int argc, char** argv) {
  using namespace kavrel;
  using namespace kavrel::cli;
  std::unique_ptr<StopSignals> stopSignals;
  try {
    stopSignals = std::make_unique<StopSignals>();
  } catch (const DriverError& error) {
    // Without them Ctrl-C could not halt a moving focuser: refuse to start.
    std::cerr << FormatError(error) << "\n";
    return 1;
  }
  PosixHost host(stopSignals->WakeDescriptor());
  Console console{std::cout, std::cerr, ::isatty(STDOUT_FILENO) == 1, ::isatty(STDERR_FILENO) == 1};
  CommandLine commandLine(host, console, *stopSignals);
  AddProgramCommands(commandLine);
  return commandLine.Run(argc, argv);
}
