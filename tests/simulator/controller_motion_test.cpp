// Motion physics of the simulated controller: speeds, end stops, stopping,
// braking, lost motion. Each case sends frames at given times and checks the
// position and the motion state at a later time.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "simulator/controller_model.h"

namespace kavrel {
namespace {

using namespace std::chrono_literals;
using std::chrono::microseconds;

struct TimedFrame {
  microseconds at;
  const char* frame;
};

struct MotionCase {
  const char* name;
  // Changes to BaseConfig(); none when empty.
  std::function<void(ControllerConfig&)> configure = {};
  std::vector<TimedFrame> script;
  microseconds checkAt;
  int32_t position;
  bool running;
};

// Slow 100, medium 400, fast 1600 steps per second; from 1000 of 40000;
// no braking delay unless a case sets one.
ControllerConfig BaseConfig() {
  ControllerConfig config;
  config.startPosition = 1000;
  config.maxTravel = 40000;
  config.slowSpeed = 100;
  config.mediumSpeed = 400;
  config.fastSpeed = 1600;
  config.brakingDelay = 0;
  return config;
}

void PrintTo(const MotionCase& motion, std::ostream* out) { *out << motion.name; }

ControllerModel RunScript(const MotionCase& motion) {
  ControllerConfig config = BaseConfig();
  if (motion.configure) motion.configure(config);
  ControllerModel model(config);
  for (const TimedFrame& step : motion.script) model.Receive(step.frame, step.at);
  model.AdvanceTo(motion.checkAt);
  return model;
}

class ControllerMotion : public ::testing::TestWithParam<MotionCase> {};

TEST_P(ControllerMotion, ReachesPosition) {
  ControllerModel model = RunScript(GetParam());
  EXPECT_EQ(model.Position(), GetParam().position);
  EXPECT_EQ(model.MotorRunning(), GetParam().running);
  if (model.Config().mode == ControllerMode::kAbsolute) {
    // GP reports what the mechanics say, as hex.
    char expected[16];
    std::snprintf(expected, sizeof expected, "%04X#", static_cast<unsigned>(GetParam().position));
    model.Receive(":GP#", GetParam().checkAt);
    EXPECT_EQ(model.TakeReplies(GetParam().checkAt), expected);
  }
}

auto Name = [](const auto& info) { return std::string(info.param.name); };

INSTANTIATE_TEST_SUITE_P(
    Speeds, ControllerMotion,
    ::testing::Values(MotionCase{.name = "SlowHalfWay",

                                 .script = {{0s, ":SN07D0#:FG#"}},
                                 .checkAt = 5s,
                                 .position = 1500,
                                 .running = true},
                      MotionCase{.name = "SlowArrives",

                                 .script = {{0s, ":SN07D0#:FG#"}},
                                 .checkAt = 10s,
                                 .position = 2000,
                                 .running = false},
                      MotionCase{.name = "SlowLastStepNotYetMade",

                                 .script = {{0s, ":SN07D0#:FG#"}},
                                 .checkAt = 9999999us,
                                 .position = 1999,
                                 .running = true},
                      MotionCase{.name = "Medium",

                                 .script = {{0s, ":FM#:SN07D0#:FG#"}},
                                 .checkAt = 1s,
                                 .position = 1400,
                                 .running = true},
                      MotionCase{.name = "Fast",

                                 .script = {{0s, ":FF#:SN07D0#:FG#"}},
                                 .checkAt = 500ms,
                                 .position = 1800,
                                 .running = true},
                      MotionCase{.name = "SpeedChangeWhileRunning",

                                 .script = {{0s, ":SN07D0#:FG#"}, {1s, ":FF#"}},
                                 .checkAt = 1500ms,
                                 .position = 1900,
                                 .running = true},
                      MotionCase{.name = "StepTimesDoNotDrift",
                                 .configure = [](ControllerConfig& c) { c.slowSpeed = 3; },
                                 .script = {{0s, ":SN07D0#:FG#"}},
                                 .checkAt = 333334us,
                                 .position = 1001,
                                 .running = true},
                      MotionCase{.name = "StepTimesRoundUp",
                                 .configure = [](ControllerConfig& c) { c.slowSpeed = 3; },
                                 .script = {{0s, ":SN07D0#:FG#"}},
                                 .checkAt = 333333us,
                                 .position = 1000,
                                 .running = true},
                      MotionCase{.name = "ArrivalWaitsForTheLastStep",
                                 .configure = [](ControllerConfig& c) { c.slowSpeed = 3; },
                                 .script = {{0s, ":SN03E9#:FG#"}},
                                 .checkAt = 333333us,
                                 .position = 1000,
                                 .running = true},
                      MotionCase{.name = "ManyShortAdvancesAddUp",
                                 .configure = [](ControllerConfig& c) { c.slowSpeed = 3; },
                                 .script = {{0s, ":SN07D0#:FG#"},
                                            {100ms, ":FS#"},
                                            {200ms, ":FS#"},
                                            {300ms, ":FS#"},
                                            {333333us, ":FS#"}},
                                 .checkAt = 1s,
                                 .position = 1003,
                                 .running = true},
                      MotionCase{.name = "Inward",

                                 .script = {{0s, ":SN0064#:FG#"}},
                                 .checkAt = 9s,
                                 .position = 100,
                                 .running = false},
                      MotionCase{.name = "OutwardContinuous",

                                 .script = {{0s, ":F+#"}},
                                 .checkAt = 3s,
                                 .position = 1300,
                                 .running = true},
                      MotionCase{.name = "InwardContinuous",

                                 .script = {{0s, ":F-#"}},
                                 .checkAt = 3s,
                                 .position = 700,
                                 .running = true},
                      MotionCase{
                          .name = "TimedControllerRunsContinuously",
                          .configure = [](ControllerConfig& c) { c.mode = ControllerMode::kTimed; },
                          .script = {{0s, ":FF#:F+#"}, {600ms, ":FQ#"}},
                          .checkAt = 2s,
                          .position = 1960,
                          .running = false}),
    Name);

INSTANTIATE_TEST_SUITE_P(
    StopsAndTargets, ControllerMotion,
    ::testing::Values(MotionCase{.name = "FqStopsContinuous",

                                 .script = {{0s, ":F+#"}, {2s, ":FQ#"}},
                                 .checkAt = 10s,
                                 .position = 1200,
                                 .running = false},
                      MotionCase{.name = "FqStopsMoveToTarget",

                                 .script = {{0s, ":SN07D0#:FG#"}, {1s, ":FQ#"}},
                                 .checkAt = 10s,
                                 .position = 1100,
                                 .running = false},
                      MotionCase{.name = "FgAfterFqResumes",

                                 .script = {{0s, ":SN07D0#:FG#"}, {1s, ":FQ#"}, {2s, ":FG#"}},
                                 .checkAt = 11s,
                                 .position = 2000,
                                 .running = false},
                      MotionCase{.name = "NewTargetReversesAtOnce",

                                 .script = {{0s, ":SN07D0#:FG#"}, {2s, ":SN0320#:FG#"}},
                                 .checkAt = 4s,
                                 .position = 1000,
                                 .running = true},
                      MotionCase{.name = "NewTargetReached",

                                 .script = {{0s, ":SN07D0#:FG#"}, {2s, ":SN0320#:FG#"}},
                                 .checkAt = 6s,
                                 .position = 800,
                                 .running = false},
                      MotionCase{.name = "SnAloneDoesNotMove",

                                 .script = {{0s, ":SN07D0#"}},
                                 .checkAt = 5s,
                                 .position = 1000,
                                 .running = false},
                      MotionCase{.name = "FgToCurrentPosition",

                                 .script = {{0s, ":SN03E8#:FG#"}},
                                 .checkAt = 1s,
                                 .position = 1000,
                                 .running = false},
                      MotionCase{.name = "ContinuousStopsAtMax",
                                 .configure = [](ControllerConfig& c) { c.startPosition = 39900; },
                                 .script = {{0s, ":F+#"}},
                                 .checkAt = 10s,
                                 .position = 40000,
                                 .running = false},
                      MotionCase{.name = "ContinuousStopsAtZero",
                                 .configure = [](ControllerConfig& c) { c.startPosition = 50; },
                                 .script = {{0s, ":F-#"}},
                                 .checkAt = 10s,
                                 .position = 0,
                                 .running = false},
                      MotionCase{.name = "TargetBeyondMaxStopsAtMax",
                                 .configure = [](ControllerConfig& c) { c.startPosition = 39990; },
                                 .script = {{0s, ":SNFFFF#:FG#"}},
                                 .checkAt = 10s,
                                 .position = 40000,
                                 .running = false},
                      MotionCase{.name = "NegativeTargetStopsAtZero",
                                 .configure = [](ControllerConfig& c) { c.startPosition = 5; },
                                 .script = {{0s, ":SNFFFFFFF6#:FG#"}},
                                 .checkAt = 10s,
                                 .position = 0,
                                 .running = false},
                      MotionCase{.name = "NegativeTargetReachedAboveAnInwardStopBelowZero",
                                 .configure =
                                     [](ControllerConfig& c) {
                                       c.startPosition = 5;
                                       c.inwardStop = -100;
                                     },
                                 .script = {{0s, ":SNFFFFFFF6#:FG#"}},
                                 .checkAt = 10s,
                                 .position = -10,
                                 .running = false},
                      MotionCase{.name = "ContinuousStopsAtAnInwardStopBelowZero",
                                 .configure =
                                     [](ControllerConfig& c) {
                                       c.startPosition = 50;
                                       c.inwardStop = -100;
                                     },
                                 .script = {{0s, ":F-#"}},
                                 .checkAt = 10s,
                                 .position = -100,
                                 .running = false},
                      MotionCase{.name = "AtEndStopDoesNotStart",
                                 .configure = [](ControllerConfig& c) { c.startPosition = 40000; },
                                 .script = {{0s, ":F+#"}},
                                 .checkAt = 0s,
                                 .position = 40000,
                                 .running = false},
                      MotionCase{.name = "SpWhileRunningKeepsRemainingSteps",

                                 .script = {{0s, ":SN07D0#:FG#"}, {1s, ":SP0000#"}},
                                 .checkAt = 20s,
                                 .position = 900,
                                 .running = false}),
    Name);

// Lost motion: 10 steps on every reversal; the gears start engaged outward.
INSTANTIATE_TEST_SUITE_P(
    Backlash, ControllerMotion,
    ::testing::Values(MotionCase{.name = "NoLossWithoutReversal",
                                 .configure = [](ControllerConfig& c) { c.backlash = 10; },
                                 .script = {{0s, ":SN044C#:FG#"}},
                                 .checkAt = 10s,
                                 .position = 1100,
                                 .running = false},
                      MotionCase{.name = "ReversalStopsShort",
                                 .configure = [](ControllerConfig& c) { c.backlash = 10; },
                                 .script = {{0s, ":SN044C#:FG#"}, {2s, ":SN03E8#:FG#"}},
                                 .checkAt = 10s,
                                 .position = 1010,
                                 .running = false},
                      MotionCase{.name = "ReportedPositionLagsWhileTakingUp",
                                 .configure = [](ControllerConfig& c) { c.backlash = 10; },
                                 .script = {{0s, ":SN044C#:FG#"}, {2s, ":SN03E8#:FG#"}},
                                 .checkAt = 2090ms,
                                 .position = 1100,
                                 .running = true},
                      MotionCase{
                          .name = "SecondGoClosesTheGap",
                          .configure = [](ControllerConfig& c) { c.backlash = 10; },
                          .script = {{0s, ":SN044C#:FG#"}, {2s, ":SN03E8#:FG#"}, {4s, ":FG#"}},
                          .checkAt = 10s,
                          .position = 1000,
                          .running = false},
                      MotionCase{.name = "FirstInwardMoveLoses",
                                 .configure = [](ControllerConfig& c) { c.backlash = 10; },
                                 .script = {{0s, ":SN0384#:FG#"}},
                                 .checkAt = 10s,
                                 .position = 910,
                                 .running = false},
                      MotionCase{.name = "PartialReversalLosesOnlyWhatWasTakenUp",
                                 .configure = [](ControllerConfig& c) { c.backlash = 10; },
                                 .script = {{0s, ":F-#"}, {50ms, ":FQ#:F+#"}},
                                 .checkAt = 150ms,
                                 .position = 1005,
                                 .running = true},
                      MotionCase{.name = "ContinuousReversal",
                                 .configure = [](ControllerConfig& c) { c.backlash = 10; },
                                 .script = {{0s, ":F+#"}, {1s, ":F-#"}},
                                 .checkAt = 2s,
                                 .position = 1010,
                                 .running = true}),
    Name);

// GI at given times: "00" only once the motor stands still and the braking
// delay since the stop has passed.
struct BrakingCase {
  const char* name;
  int32_t brakingDelay;
  std::vector<TimedFrame> script;
  std::vector<std::pair<microseconds, const char*>> polls;
};

void PrintTo(const BrakingCase& braking, std::ostream* out) { *out << braking.name; }

class ControllerBraking : public ::testing::TestWithParam<BrakingCase> {};

TEST_P(ControllerBraking, GiReportsStopAfterBrakingDelay) {
  ControllerConfig config = BaseConfig();
  config.brakingDelay = GetParam().brakingDelay;
  ControllerModel model(config);
  auto script = GetParam().script.begin();
  for (const auto& [at, reply] : GetParam().polls) {
    for (; script != GetParam().script.end() && script->at <= at; ++script) {
      model.Receive(script->frame, script->at);
    }
    model.Receive(":GI#", at);
    EXPECT_EQ(model.TakeReplies(at), reply) << "at " << at.count() << " us";
  }
}

INSTANTIATE_TEST_SUITE_P(
    Table, ControllerBraking,
    ::testing::Values(
        // 10 steps at 100 per second: the motor stops at 100 ms.
        BrakingCase{.name = "AfterTarget",
                    .brakingDelay = 250,
                    .script = {{0s, ":SN03F2#:FG#"}},
                    .polls = {{99999us, "01#"}, {100ms, "01#"}, {349999us, "01#"}, {350ms, "00#"}}},
        BrakingCase{.name = "NoDelay",
                    .brakingDelay = 0,
                    .script = {{0s, ":SN03F2#:FG#"}},
                    .polls = {{99999us, "01#"}, {100ms, "00#"}}},
        BrakingCase{.name = "SetBySd",
                    .brakingDelay = 250,
                    .script = {{0s, ":SD00#:SN03F2#:FG#"}},
                    .polls = {{99999us, "01#"}, {100ms, "00#"}}},
        BrakingCase{.name = "FnDoesNotBrake",
                    .brakingDelay = 250,
                    .script = {{0s, ":SN03F2#:FN#"}},
                    .polls = {{99999us, "01#"}, {100ms, "00#"}}},
        BrakingCase{.name = "AfterFq",
                    .brakingDelay = 250,
                    .script = {{0s, ":F+#"}, {50ms, ":FQ#"}},
                    .polls = {{10ms, "01#"}, {299999us, "01#"}, {300ms, "00#"}}},
        BrakingCase{.name = "AfterEndStop",
                    .brakingDelay = 250,
                    .script = {{0s, ":SP9C36#:F+#"}},
                    .polls = {{99999us, "01#"}, {349999us, "01#"}, {350ms, "00#"}}},
        BrakingCase{.name = "FqWhileIdleDoesNotBrake",
                    .brakingDelay = 250,
                    .script = {{0s, ":FQ#"}},
                    .polls = {{0s, "00#"}}},
        BrakingCase{.name = "NewMoveWhileBraking",
                    .brakingDelay = 250,
                    .script = {{0s, ":SN03F2#:FG#"}, {200ms, ":SN03FC#:FG#"}},
                    .polls = {{299999us, "01#"}, {549999us, "01#"}, {550ms, "00#"}}}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace kavrel
