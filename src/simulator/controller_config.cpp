#include "simulator/controller_config.h"

#include <string>

#include "errors/driver_error.h"
#include "errors/errors.h"

namespace kavrel {

namespace {

constexpr const char* kSimulatorSource = "Kavrel Simulator";
// Keeps step arithmetic within 64 bits for any time span the model may skip.
constexpr int32_t kMaxSpeed = 1'000'000;

void Require(bool holds, const std::string& field, int64_t value, const std::string& rule) {
  if (holds) return;
  throw DriverError(errors::kUnexpected, kSimulatorSource,
                    "Simulated controller setting " + field + " is " + std::to_string(value) +
                        "; it must be " + rule + ".");
}

}  // namespace

char ResolutionLetter(ControllerResolution resolution) {
  switch (resolution) {
    case ControllerResolution::kLow:
      return 'L';
    case ControllerResolution::kMedium:
      return 'M';
    case ControllerResolution::kHigh:
      return 'H';
  }
  return 'L';
}

std::optional<ControllerResolution> ResolutionFromLetter(char letter) {
  switch (letter) {
    case 'L':
      return ControllerResolution::kLow;
    case 'M':
      return ControllerResolution::kMedium;
    case 'H':
      return ControllerResolution::kHigh;
    default:
      return std::nullopt;
  }
}

void ValidateControllerConfig(const ControllerConfig& config) {
  Require(config.maxTravel >= 0, "max travel", config.maxTravel, "0 or more steps");
  Require(config.inwardStop <= 0, "inward stop", config.inwardStop, "0 or below");
  Require(config.startPosition >= config.inwardStop && config.startPosition <= config.maxTravel,
          "start position", config.startPosition,
          "between the inward stop " + std::to_string(config.inwardStop) + " and the max travel " +
              std::to_string(config.maxTravel));
  const std::string speedRule = "between 1 and " + std::to_string(kMaxSpeed) + " steps per second";
  Require(config.slowSpeed > 0 && config.slowSpeed <= kMaxSpeed, "slow speed", config.slowSpeed,
          speedRule);
  Require(config.mediumSpeed > 0 && config.mediumSpeed <= kMaxSpeed, "medium speed",
          config.mediumSpeed, speedRule);
  Require(config.fastSpeed > 0 && config.fastSpeed <= kMaxSpeed, "fast speed", config.fastSpeed,
          speedRule);
  Require(config.brakingDelay >= 0, "braking delay", config.brakingDelay, "0 or more milliseconds");
  Require(config.backlash >= 0, "backlash", config.backlash, "0 or more steps");
  Require(config.replyLatency.count() >= 0, "reply latency", config.replyLatency.count(),
          "0 or more microseconds");
}

}  // namespace kavrel
