// The simulated focuser controller of the Wine tests while the kavrel program
// (and its "sim" command) is not built: the same simulator, served on a new
// pseudo-terminal. Takes the part of the "kavrel sim" command line that the
// tests use, "sim [--baud N] [--mode absolute|timed] --log FILE"; prints the device
// path, logs every frame to FILE and serves until SIGTERM or SIGINT.
#include <csignal>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <mutex>
#include <string>

#include "errors/driver_error.h"
#include "simulator/controller_config.h"
#include "simulator/pty_server.h"

int main(int argc, char** argv) {
  const std::string usage =
      "usage: kavrel_wine_controller sim [--baud N] [--mode absolute|timed] --log FILE";
  kavrel::ControllerConfig config;
  int baud = 0;
  std::string logPath;
  if (argc < 2 || std::string(argv[1]) != "sim") {
    std::cerr << usage << "\n";
    return 2;
  }
  for (int index = 2; index + 1 < argc; index += 2) {
    const std::string option = argv[index];
    const std::string value = argv[index + 1];
    if (option == "--log") {
      logPath = value;
    } else if (option == "--baud" && !value.empty() &&
               value.find_first_not_of("0123456789") == std::string::npos && value.size() < 8) {
      baud = std::stoi(value);
    } else if (option == "--mode" && (value == "absolute" || value == "timed")) {
      config.mode =
          value == "timed" ? kavrel::ControllerMode::kTimed : kavrel::ControllerMode::kAbsolute;
    } else {
      std::cerr << usage << "\n";
      return 2;
    }
  }
  if (logPath.empty() || argc % 2 != 0) {
    std::cerr << usage << "\n";
    return 2;
  }
  std::ofstream log(logPath, std::ios::app);
  if (!log) {
    std::cerr << "cannot open the frame log " << logPath << "\n";
    return 1;
  }
  // Blocked before the server thread starts, so only sigwait sees them.
  sigset_t stopSignals;
  sigemptyset(&stopSignals);
  sigaddset(&stopSignals, SIGTERM);
  sigaddset(&stopSignals, SIGINT);
  pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
  try {
    std::mutex logMutex;
    kavrel::PtyServer server(
        config,
        [&](const kavrel::FrameLogEntry& entry) {
          std::lock_guard lock(logMutex);
          log << entry.time.count() << "us "
              << (entry.direction == kavrel::FrameDirection::kReceived ? "<- " : "-> ")
              << entry.frame << "\n"
              << std::flush;
        },
        kavrel::PtyLine(baud));
    std::cout << server.DevicePath() << std::endl;
    int signal = 0;
    sigwait(&stopSignals, &signal);
    server.Stop();
  } catch (const kavrel::DriverError& error) {
    std::cerr << "simulator: " << error.Description() << "\n";
    return 1;
  }
  return 0;
}
