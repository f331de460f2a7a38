// `kavrel serve --simulate` on loopback for the browser tests, with the
// profile in the directory given as the first argument and, with "timed" as
// the second, a controller without absolute positioning, or with "two", two
// focusers ("Kavrel" and "guide", devices 0 and 1) each on an absolute
// simulated controller of its own: prints the serve command's own lines
// (among them "Alpaca server on http://127.0.0.1:<port>/"), then one line
// "write <name>=<value>" per profile write (so a test can see what a save
// stored) and, with "two", one line "frame <device> <frame>" per frame a
// controller receives (so a test can see which controller was told to
// move); stops when its standard input closes.
#include <iostream>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "alpaca/serve.h"
#include "errors/driver_error.h"
#include "platform/posix/posix_stack.h"
#include "platform/posix/profile/focuser_list.h"
#include "simulator/pty_server.h"
#include "support/observing_services.h"

namespace {

using namespace kavrel;

// One focuser of the server: its controller, its apartment and services,
// and the services that report its profile writes.
struct SimulatedFocuser {
  SimulatedFocuser(const std::string& focuserName, const ControllerConfig& controller,
                   PtyServer::FrameLogCallback onFrame, const std::string& profileDirectory,
                   const e2e::ObservingServices::WriteObserver& observer)
      : name(focuserName),
        simulator(controller, std::move(onFrame)),
        stack([&] {
          PosixOptions posix;
          posix.profileDirectory = profileDirectory;
          posix.devicePath = simulator.DevicePath();
          posix.deviceOrigin = "the simulated controller";
          posix.focuserDriverId = FocuserDriverId(focuserName);
          return posix;
        }()),
        observed(stack.Services(), observer) {}
  std::string name;
  PtyServer simulator;
  PosixStack stack;
  e2e::ObservingServices observed;
};

}  // namespace

int main(int argc, char** argv) {
  const std::string mode = argc == 3 ? argv[2] : "";
  if (argc != 2 && mode != "timed" && mode != "two") {
    std::cerr << "usage: alpaca_test_server PROFILE_DIRECTORY [timed|two]\n";
    return 2;
  }
  std::mutex outputMutex;
  const auto observer = [&outputMutex](const std::string& name, const std::string& value) {
    std::lock_guard lock(outputMutex);
    std::cout << "write " << name << "=" << value << std::endl;
  };
  ControllerConfig controller;
  if (mode == "timed") controller.mode = ControllerMode::kTimed;
  std::vector<std::string> names{kFirstFocuserName};
  if (mode == "two") {
    FocuserList(argv[1]).Add("guide");
    names.push_back("guide");
  }
  std::vector<std::unique_ptr<SimulatedFocuser>> simulated;
  std::vector<alpaca::FocuserToServe> focusers;
  for (size_t device = 0; device < names.size(); ++device) {
    PtyServer::FrameLogCallback onFrame;
    if (mode == "two") {
      onFrame = [&outputMutex, device](const FrameLogEntry& entry) {
        if (entry.direction != FrameDirection::kReceived) return;
        std::lock_guard lock(outputMutex);
        std::cout << "frame " << device << " " << entry.frame << std::endl;
      };
    }
    simulated.push_back(std::make_unique<SimulatedFocuser>(names[device], controller,
                                                           std::move(onFrame), argv[1], observer));
    focusers.push_back({names[device], simulated.back()->observed, false});
  }
  alpaca::AlpacaOptions options;
  options.port = 0;
  options.discovery = false;
  int status = 0;
  try {
    alpaca::RunAlpacaServer(options, focusers, std::cout, std::cerr, [] {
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
