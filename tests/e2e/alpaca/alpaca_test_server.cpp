// `kavrel serve --simulate` on loopback for the browser tests, with the
// profile in the directory given as the first argument and, with "timed" as
// the second, a controller without absolute positioning: prints the serve
// command's own lines (among them "Alpaca server on http://127.0.0.1:<port>/"),
// then one line "write <name>=<value>" per profile write (so a test can see
// what a save stored), and stops when its standard input closes.
#include <iostream>
#include <mutex>
#include <string>

#include "alpaca/serve.h"
#include "errors/driver_error.h"
#include "platform/posix/posix_stack.h"
#include "simulator/pty_server.h"
#include "support/observing_services.h"

int main(int argc, char** argv) {
  using namespace kavrel;
  const bool timed = argc == 3 && std::string(argv[2]) == "timed";
  if (argc != 2 && !timed) {
    std::cerr << "usage: alpaca_test_server PROFILE_DIRECTORY [timed]\n";
    return 2;
  }
  ControllerConfig controller;
  if (timed) controller.mode = ControllerMode::kTimed;
  PtyServer simulator(controller);
  PosixOptions posix;
  posix.profileDirectory = argv[1];
  posix.devicePath = simulator.DevicePath();
  posix.deviceOrigin = "the simulated controller";
  PosixStack stack(posix);
  PosixServices& services = stack.Services();
  std::mutex outputMutex;
  e2e::ObservingServices observed(
      services, [&outputMutex](const std::string& name, const std::string& value) {
        std::lock_guard lock(outputMutex);
        std::cout << "write " << name << "=" << value << std::endl;
      });
  alpaca::AlpacaOptions options;
  options.port = 0;
  options.discovery = false;
  int status = 0;
  try {
    alpaca::RunAlpacaServer(options, observed, std::cout, std::cerr, [] {
      std::string line;
      while (std::getline(std::cin, line)) {
      }
    });
  } catch (const DriverError& error) {
    std::cerr << "error: " << error.Description() << std::endl;
    status = 1;
  }
  return status;
}
