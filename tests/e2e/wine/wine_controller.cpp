// The simulated focuser controller of the Wine tests while the kavrel program
// (and its "sim" command) is not built: the same simulator, served on a new
// pseudo-terminal. Takes the command line of "kavrel sim" that the tests use,
// "sim --log FILE"; prints the device path, logs every frame to FILE and
// serves until SIGTERM or SIGINT.
#include <csignal>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <mutex>
#include <string>

#include "driver/driver_error.h"
#include "simulator/controller_config.h"
#include "simulator/pty_server.h"

int main(int argc, char** argv) {
  const std::string usage = "usage: kavrel_wine_controller sim --log FILE";
  if (argc != 4 || std::string(argv[1]) != "sim" || std::string(argv[2]) != "--log") {
    std::cerr << usage << "\n";
    return 2;
  }
  std::ofstream log(argv[3], std::ios::app);
  if (!log) {
    std::cerr << "cannot open the frame log " << argv[3] << "\n";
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
    kavrel::PtyServer server(kavrel::ControllerConfig{}, [&](const kavrel::FrameLogEntry& entry) {
      std::lock_guard lock(logMutex);
      log << entry.time.count() << "us "
          << (entry.direction == kavrel::FrameDirection::kReceived ? "<- " : "-> ") << entry.frame
          << "\n"
          << std::flush;
    });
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
