#include "cli/commands/sim_command.h"

#include <CLI/CLI.hpp>
#include <chrono>
#include <fstream>
#include <iostream>
#include <limits>
#include <mutex>
#include <nlohmann/json.hpp>
#include <thread>

#include "cli/decimal_number.h"
#include "cli/wire_format.h"
#include "errors/errors.h"
#include "simulator/pty_server.h"

namespace kavrel::cli {
namespace {

constexpr std::chrono::milliseconds kInterruptPoll{100};
// The fastest standard serial speed; a pace beyond it means nothing.
constexpr int64_t kFastestBaud = 4'000'000;

std::string FormatLogEntry(const FrameLogEntry& entry) {
  std::string line = FormatMilliseconds(entry.time) + "  ";
  line += entry.direction == FrameDirection::kReceived ? "<- " : "-> ";
  line += entry.frame;
  if (!entry.understood) line += "  (not understood, ignored)";
  return line;
}

}  // namespace

void AddSimOptions(CLI::App& command, SimOptions& options) {
  ControllerConfig& controller = options.controller;
  const CLI::Validator kCount = DecimalNumber(0, std::numeric_limits<int32_t>::max());
  command.add_option("--mode", options.mode, "absolute: a position counter; timed: F+/F- runs")
      ->check(CLI::IsMember({"absolute", "timed"}))
      ->capture_default_str();
  command.add_option("--position", controller.startPosition, "Start position, in steps")
      ->transform(kCount)
      ->capture_default_str();
  command.add_option("--max-travel", controller.maxTravel, "Position of the outer end stop")
      ->transform(kCount)
      ->capture_default_str();
  command
      .add_option("--inward-stop", controller.inwardStop,
                  "Position of the inner end stop: 0, or below it for a counter that runs past 0")
      ->transform(DecimalNumber(std::numeric_limits<int32_t>::min(), 0))
      ->capture_default_str();
  command.add_option("--slow-speed", controller.slowSpeed, "Steps per second of FS")
      ->transform(kCount)
      ->capture_default_str();
  command.add_option("--medium-speed", controller.mediumSpeed, "Steps per second of FM")
      ->transform(kCount)
      ->capture_default_str();
  command.add_option("--fast-speed", controller.fastSpeed, "Steps per second of FF")
      ->transform(kCount)
      ->capture_default_str();
  command
      .add_option("--backlash", controller.backlash,
                  "Steps of lost motion in the gears at each reversal")
      ->transform(kCount)
      ->capture_default_str();
  command
      .add_option("--braking-delay", controller.brakingDelay,
                  "Braking delay at power-up, in milliseconds")
      ->transform(kCount)
      ->capture_default_str();
  command.add_option("--resolution", options.resolution, "Resolution at power-up: L, M or H")
      ->check(CLI::IsMember({"L", "M", "H"}))
      ->capture_default_str();
  command
      .add_option("--baud", options.baud,
                  "Pace the bytes as a serial line of this speed carries them, 10 bit times "
                  "each way (0: answer at once, at pseudo-terminal speed)")
      ->transform(DecimalNumber(0, kFastestBaud))
      ->capture_default_str();
  command
      .add_option("--log", options.logPath,
                  "Write every frame received and reply sent, with its time, to FILE "
                  "(- for standard output)")
      ->type_name("FILE");
}

ControllerConfig ToControllerConfig(const SimOptions& options) {
  ControllerConfig config = options.controller;
  config.mode = options.mode == "timed" ? ControllerMode::kTimed : ControllerMode::kAbsolute;
  config.resolution = ResolutionFromLetter(options.resolution.at(0)).value();
  return config;
}

int RunSim(CommandContext& context, const SimOptions& options) {
  std::ofstream logFile;
  std::ostream* log = nullptr;
  if (options.logPath && *options.logPath == "-") {
    log = &context.console.out;
  } else if (options.logPath) {
    logFile.open(*options.logPath, std::ios::app);
    if (!logFile) {
      throw DriverError(errors::kUnexpected, errors::kComponentSource,
                        "Cannot open the frame log " + *options.logPath + " for writing.");
    }
    log = &logFile;
  }
  std::mutex logMutex;
  PtyServer::FrameLogCallback onFrame;
  if (log != nullptr) {
    onFrame = [log, &logMutex](const FrameLogEntry& entry) {
      std::lock_guard lock(logMutex);
      *log << FormatLogEntry(entry) << "\n" << std::flush;
    };
  }

  ArmedStopSignals armed(context.stopSignals);
  PtyServer server(ToControllerConfig(options), onFrame, PtyLine(options.baud));
  {
    std::lock_guard lock(logMutex);
    // One line even with --json: the simulator keeps running, and scripts
    // read its first line while it does.
    if (context.options.json) {
      context.console.out << nlohmann::ordered_json{{"DevicePath", server.DevicePath()},
                                                    {"Mode", options.mode}}
                                 .dump()
                          << "\n";
    } else {
      context.console.out << server.DevicePath() << "\n";
    }
    context.console.out << std::flush;
    context.console.err << "Simulated " << options.mode << " focuser controller on "
                        << server.DevicePath()
                        << (options.baud == 0 ? std::string(", unpaced")
                                              : ", at " + std::to_string(options.baud) + " baud")
                        << "\nTry: kavrel --device " << server.DevicePath()
                        << " status\nCtrl-C stops it.\n"
                        << std::flush;
  }
  while (!context.stopSignals.Requested()) std::this_thread::sleep_for(kInterruptPoll);
  server.Stop();
  return 0;
}

}  // namespace kavrel::cli
