// What a simulated focuser controller is like: whether it has absolute
// positioning, where it starts, how far it can travel, how fast its three
// speeds run, its braking delay and resolution at power-up, the lost motion
// of its gears and how long it takes to answer. Front ends (kavrel sim, the
// demo) fill it from their options; ValidateControllerConfig says what is wrong.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>

namespace kavrel {

enum class ControllerMode {
  kAbsolute,  // answers GM with "01" and keeps a position counter
  kTimed,     // answers GM with "00": only timed F+/F- runs ended by FQ
};

enum class ControllerResolution { kLow, kMedium, kHigh };

// "L", "M" or "H", as GR answers.
char ResolutionLetter(ControllerResolution resolution);
std::optional<ControllerResolution> ResolutionFromLetter(char letter);

struct ControllerConfig {
  ControllerMode mode = ControllerMode::kAbsolute;
  // Steps; the end stops sit at 0 and at maxTravel. The travel matches the
  // driver's default Max Step; the start, mid-way, is our own choice.
  int32_t startPosition = 20000;
  int32_t maxTravel = 40000;
  // The inner end stop: at 0, or below it for a focuser whose counter runs
  // on past 0 inward (so a backlash overshoot below zero is seen, as GP
  // answers with the eight-digit two's complement).
  int32_t inwardStop = 0;
  // Steps per second of FS, FM and FF. The values are our own choice.
  int32_t slowSpeed = 200;
  int32_t mediumSpeed = 800;
  int32_t fastSpeed = 3200;
  // Milliseconds GI keeps reporting motion after the motor has stopped; the
  // driver's default, so a default link sends no SD.
  int32_t brakingDelay = 5;
  ControllerResolution resolution = ControllerResolution::kLow;
  // Motor steps lost on a direction reversal before the focuser moves again.
  int32_t backlash = 0;
  // Time from a complete command to its reply.
  std::chrono::microseconds replyLatency{0};
};

// Fails with a DriverError naming the first field out of range.
void ValidateControllerConfig(const ControllerConfig& config);

}  // namespace kavrel
