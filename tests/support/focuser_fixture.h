// A linked-or-not Focuser on the virtual clock, with a small scripted
// controller behind a ScriptedSerial. The controller's replies are labelled:
// the query replies are the protocol's own forms; how many polls a motion
// lasts, and that a go command puts the focuser at its target, are
// assumptions of this fixture, chosen so that tests can count polls.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "driver/focuser.h"
#include "errors/driver_error.h"
#include "platform/apartment_calls.h"
#include "platform/testing/test_services.h"
#include "protocol/hex_codec.h"

namespace kavrel::testing {

using namespace std::chrono_literals;

struct ScriptedController {
  std::string modeReply = "01";          // GM: anything but "00" is absolute
  std::string brakingDelayReply = "05";  // GD, hex
  std::string resolutionReply = "L";     // GR
  int32_t position = 1000;               // GP
  int32_t target = 0;                    // last SN
  int pollsPerMotion = 2;                // assumption: GI answers "01" this often after a start
  bool reachesTarget = true;             // assumption: FG/FN put the focuser at the SN target
  int movingPolls = 0;

  std::string Answer(const std::string& frame) {
    if (frame == ":GM#") return modeReply + "#";
    if (frame == ":GD#") return brakingDelayReply + "#";
    if (frame == ":GR#") return resolutionReply + "#";
    if (frame == ":GP#") return FormatHex(position, 4) + "#";
    if (frame == ":GI#") {
      if (movingPolls > 0) {
        --movingPolls;
        return "01#";
      }
      return "00#";
    }
    if (frame.rfind(":SN", 0) == 0) target = ParseHex(frame.substr(3, frame.size() - 4));
    if (frame == ":FG#" || frame == ":FN#") {
      movingPolls = pollsPerMotion;
      if (reachesTarget) position = target;
    }
    return "";
  }
};

struct TimedFrame {
  std::chrono::milliseconds time;
  std::string frame;
  bool operator==(const TimedFrame&) const = default;
};

inline std::ostream& operator<<(std::ostream& out, const TimedFrame& timed) {
  return out << timed.time.count() << "ms " << timed.frame;
}

// One driver with its own services and scripted controller; a fixture, or
// one row of a table of cases.
class DriverHarness {
 public:
  DriverHarness() {
    services.nextSerial = std::make_unique<ScriptedSerial>(
        [this](const std::string& frame) { return controller.Answer(frame); },
        [this] { return services.apartment.Now(); });
  }

  Focuser& Driver() {
    if (!focuser) focuser = std::make_unique<Focuser>(services);
    return *focuser;
  }
  ScriptedSerial& Serial() {
    Driver();
    return *services.serial;
  }
  void Store(const std::string& key, const std::string& value) {
    services.store->Store(key, value);
  }

  void LinkAbsolute(int32_t position = 1000) {
    controller.modeReply = "01";
    controller.position = position;
    Driver().Link(true);
    Serial().ClearLog();
  }
  void LinkTimed() {
    controller.modeReply = "00";
    Driver().Link(true);
    Serial().ClearLog();
  }

  std::vector<std::string> Frames() { return Serial().Frames(); }
  // Frames relative to `start` (the time of the call that began the motion).
  std::vector<TimedFrame> TimedFrames(std::chrono::microseconds start = 0us) {
    std::vector<TimedFrame> frames;
    for (const SerialEvent& event : Serial().Events()) {
      if (event.operation != SerialOperation::Transmit) continue;
      frames.push_back(
          {std::chrono::duration_cast<std::chrono::milliseconds>(event.time - start), event.text});
    }
    return frames;
  }
  void Advance(std::chrono::milliseconds duration) { services.apartment.Advance(duration); }
  std::chrono::microseconds Now() const { return services.apartment.Now(); }
  bool RunUntilIdle(std::chrono::milliseconds limit = 60s) {
    return services.apartment.AdvanceUntil([this] { return !Driver().IsMoving(); }, limit);
  }

  TestServices services;
  // The one queue of calls to the driver's apartment, as its host holds it.
  ApartmentQueue queue{services.apartment};
  ScriptedController controller;
  std::unique_ptr<Focuser> focuser;
};

class FocuserFixture : public ::testing::Test, public DriverHarness {};

// Expects `action` to raise a DriverError with exactly these fields.
template <class Action>
void ExpectDriverError(Action&& action, int32_t number, const std::string& source,
                       const std::string& description) {
  try {
    action();
    ADD_FAILURE() << "expected DriverError " << description;
  } catch (const DriverError& error) {
    EXPECT_EQ(error.Number(), number);
    EXPECT_EQ(error.Source(), source);
    EXPECT_EQ(error.Description(), description);
  }
}

template <class Action>
DriverError CaughtDriverError(Action&& action) {
  try {
    action();
  } catch (const DriverError& error) {
    return error;
  }
  ADD_FAILURE() << "expected a DriverError";
  return DriverError(0, "", "");
}

}  // namespace kavrel::testing
