// kavrel: the command-line front end of the Kavrel focuser driver.
#include <unistd.h>

#include <iostream>

#include "cli/command_line.h"
#include "cli/commands/program_commands.h"
#include "cli/posix_host.h"
#include "platform/posix/signal_interrupt.h"

int main(int argc, char** argv) {
  using namespace kavrel::cli;
  SignalInterrupt interrupt;
  PosixHost host(interrupt.WakeDescriptor());
  Console console{std::cout, std::cerr, ::isatty(STDOUT_FILENO) == 1, ::isatty(STDERR_FILENO) == 1};
  CommandLine commandLine(host, console, interrupt);
  AddProgramCommands(commandLine);
  return commandLine.Run(argc, argv);
}
