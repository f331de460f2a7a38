// Timed pulses as the controller sees them, on serial lines of 1200, 9600
// and 115200 baud on the virtual clock: from the last byte of F+/F- arriving
// to the last byte of FQ arriving, the motor runs the requested time, whether
// the port's drain waits for the line (a UART) or returns at once (a
// pseudo-terminal); a pulse shorter than an FQ frame runs one frame, with a
// note. The frames and their order are those of an instant line.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "driver/focuser.h"
#include "platform/testing/model_serial.h"
#include "platform/testing/paced_model_serial.h"
#include "platform/testing/test_services.h"
#include "settings/settings.h"
#include "simulator/controller_model.h"

namespace kavrel::testing {
namespace {

using namespace std::chrono_literals;
using std::chrono::microseconds;

ControllerConfig TimedController() {
  ControllerConfig config;
  config.mode = ControllerMode::kTimed;
  config.maxTravel = 1'000'000;
  config.startPosition = 500'000;
  return config;
}

struct Pulse {
  std::string run;  // ":F+#" or ":F-#"
  microseconds length{0};
};

// The run commands and their pulses, as the controller received them.
std::vector<Pulse> PulsesAtTheController(const std::vector<FrameLogEntry>& log) {
  std::vector<Pulse> pulses;
  std::optional<FrameLogEntry> run;
  for (const FrameLogEntry& entry : log) {
    if (entry.direction != FrameDirection::kReceived) continue;
    if (entry.frame == ":F+#" || entry.frame == ":F-#") run = entry;
    if (entry.frame == ":FQ#" && run) {
      pulses.push_back({run->frame, entry.time - run->time});
      run.reset();
    }
  }
  return pulses;
}

std::vector<std::string> ReceivedFrames(const std::vector<FrameLogEntry>& log) {
  std::vector<std::string> frames;
  for (const FrameLogEntry& entry : log) {
    if (entry.direction == FrameDirection::kReceived) frames.push_back(entry.frame);
  }
  return frames;
}

void StoreBacklash(MemoryProfileStore& store, int32_t steps) {
  store.Store(std::string(settings::kBacklashSteps), std::to_string(steps));
  store.Store(std::string(settings::kBacklashEnable), std::string(settings::kTrue));
  store.Store(std::string(settings::kFinalDirection), std::string(settings::kIn));
}

// One move on a paced line; the controller's log from the move on.
struct PacedRun {
  PacedRun(int32_t baud, DrainBehaviour drain, int32_t backlash) : model(TimedController()) {
    auto serial = std::make_unique<PacedModelSerial>(model, services.apartment, baud, drain);
    port = serial.get();
    services.nextSerial = std::move(serial);
    if (backlash != 0) StoreBacklash(*services.store, backlash);
    focuser = std::make_unique<Focuser>(services);
    focuser->Link(true);
    services.apartment.Advance(100ms);
    model.ClearLog();
  }
  void Move(int32_t steps) {
    focuser->Move(steps);
    ASSERT_TRUE(services.apartment.AdvanceUntil([this] { return !focuser->IsMoving(); }, 60s));
    services.apartment.Advance(1s);
    port->CatchUp();  // the last FQ through the line
  }

  TestServices services;
  ControllerModel model;
  PacedModelSerial* port = nullptr;
  std::unique_ptr<Focuser> focuser;
};

// The frames of the same move on a line without delay, as the driver has
// always sent them.
std::vector<std::string> InstantFrames(int32_t steps, int32_t backlash) {
  TestServices services;
  ControllerModel model(TimedController());
  auto serial =
      std::make_unique<ModelSerial>(model, [&services] { return services.apartment.Now(); });
  ModelSerial* port = serial.get();
  services.nextSerial = std::move(serial);
  if (backlash != 0) StoreBacklash(*services.store, backlash);
  Focuser focuser(services);
  focuser.Link(true);
  port->ClearLog();
  focuser.Move(steps);
  EXPECT_TRUE(services.apartment.AdvanceUntil([&focuser] { return !focuser.IsMoving(); }, 60s));
  return port->Frames();
}

struct LineCase {
  int32_t baud;
  DrainBehaviour drain;
};

class PulseTiming : public ::testing::TestWithParam<LineCase> {
 protected:
  microseconds FrameTime() const { return microseconds(4 * 10 * 1'000'000 / GetParam().baud); }
};

TEST_P(PulseTiming, TheControllerRunsTheRequestedTimeAndGetsTheSameFrames) {
  for (const int32_t steps : {5, 50, 500, -500}) {
    SCOPED_TRACE("steps " + std::to_string(steps));
    const std::vector<std::string> instantFrames = InstantFrames(steps, 0);
    PacedRun run(GetParam().baud, GetParam().drain, 0);
    run.Move(steps);
    const std::vector<Pulse> pulses = PulsesAtTheController(run.model.Log());
    ASSERT_EQ(pulses.size(), 1u);
    EXPECT_EQ(pulses[0].run, steps > 0 ? ":F+#" : ":F-#");
    const microseconds requested = std::chrono::milliseconds(std::abs(steps));
    const microseconds expected = std::max(requested, FrameTime());
    EXPECT_NEAR(static_cast<double>(pulses[0].length.count()),
                static_cast<double>(expected.count()), 2.0);
    EXPECT_EQ(ReceivedFrames(run.model.Log()), instantFrames);
  }
}

TEST_P(PulseTiming, BothLegsOfABacklashMoveRunTheirRequestedTimes) {
  const std::vector<std::string> instantFrames = InstantFrames(500, 100);
  PacedRun run(GetParam().baud, GetParam().drain, 100);
  run.Move(500);  // outward against the final direction In: 600 ms out, pause, 100 ms in
  const std::vector<Pulse> pulses = PulsesAtTheController(run.model.Log());
  ASSERT_EQ(pulses.size(), 2u);
  EXPECT_EQ(pulses[0].run, ":F+#");
  EXPECT_NEAR(static_cast<double>(pulses[0].length.count()), 600'000.0, 2.0);
  EXPECT_EQ(pulses[1].run, ":F-#");
  EXPECT_NEAR(static_cast<double>(pulses[1].length.count()), 100'000.0, 2.0);
  EXPECT_EQ(ReceivedFrames(run.model.Log()), instantFrames);
}

TEST_P(PulseTiming, APulseShorterThanAStopFrameRunsOneFrameAndSaysSo) {
  PacedRun run(GetParam().baud, GetParam().drain, 0);
  run.Move(3);
  const std::vector<Pulse> pulses = PulsesAtTheController(run.model.Log());
  ASSERT_EQ(pulses.size(), 1u);
  const microseconds expected = std::max<microseconds>(3ms, FrameTime());
  EXPECT_NEAR(static_cast<double>(pulses[0].length.count()), static_cast<double>(expected.count()),
              2.0);
  if (FrameTime() > 3ms) {
    ASSERT_EQ(run.port->Notes().size(), 1u);
    EXPECT_NE(run.port->Notes()[0].find("a 3 ms pulse is shorter than"), std::string::npos)
        << run.port->Notes()[0];
  } else {
    EXPECT_TRUE(run.port->Notes().empty());
  }
}

INSTANTIATE_TEST_SUITE_P(Lines, PulseTiming,
                         ::testing::Values(LineCase{1200, DrainBehaviour::kWaitsForTheLine},
                                           LineCase{1200, DrainBehaviour::kReturnsAtOnce},
                                           LineCase{9600, DrainBehaviour::kWaitsForTheLine},
                                           LineCase{9600, DrainBehaviour::kReturnsAtOnce},
                                           LineCase{115200, DrainBehaviour::kWaitsForTheLine},
                                           LineCase{115200, DrainBehaviour::kReturnsAtOnce}),
                         [](const ::testing::TestParamInfo<LineCase>& info) {
                           return std::to_string(info.param.baud) +
                                  (info.param.drain == DrainBehaviour::kWaitsForTheLine
                                       ? "Uart"
                                       : "PseudoTerminal");
                         });

}  // namespace
}  // namespace kavrel::testing
