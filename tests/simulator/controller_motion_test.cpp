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
  std::function<void(ControllerConfig&)> configure;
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
    ::testing::Values(
        MotionCase{"SlowHalfWay", nullptr, {{0s, ":SN07D0#:FG#"}}, 5s, 1500, true},
        MotionCase{"SlowArrives", nullptr, {{0s, ":SN07D0#:FG#"}}, 10s, 2000, false},
        MotionCase{
            "SlowLastStepNotYetMade", nullptr, {{0s, ":SN07D0#:FG#"}}, 9999999us, 1999, true},
        MotionCase{"Medium", nullptr, {{0s, ":FM#:SN07D0#:FG#"}}, 1s, 1400, true},
        MotionCase{"Fast", nullptr, {{0s, ":FF#:SN07D0#:FG#"}}, 500ms, 1800, true},
        MotionCase{"SpeedChangeWhileRunning",
                   nullptr,
                   {{0s, ":SN07D0#:FG#"}, {1s, ":FF#"}},
                   1500ms,
                   1900,
                   true},
        MotionCase{"StepTimesDoNotDrift",
                   [](ControllerConfig& c) { c.slowSpeed = 3; },
                   {{0s, ":SN07D0#:FG#"}},
                   333334us,
                   1001,
                   true},
        MotionCase{"StepTimesRoundUp",
                   [](ControllerConfig& c) { c.slowSpeed = 3; },
                   {{0s, ":SN07D0#:FG#"}},
                   333333us,
                   1000,
                   true},
        MotionCase{"ArrivalWaitsForTheLastStep",
                   [](ControllerConfig& c) { c.slowSpeed = 3; },
                   {{0s, ":SN03E9#:FG#"}},
                   333333us,
                   1000,
                   true},
        MotionCase{"ManyShortAdvancesAddUp",
                   [](ControllerConfig& c) { c.slowSpeed = 3; },
                   {{0s, ":SN07D0#:FG#"},
                    {100ms, ":FS#"},
                    {200ms, ":FS#"},
                    {300ms, ":FS#"},
                    {333333us, ":FS#"}},
                   1s,
                   1003,
                   true},
        MotionCase{"Inward", nullptr, {{0s, ":SN0064#:FG#"}}, 9s, 100, false},
        MotionCase{"OutwardContinuous", nullptr, {{0s, ":F+#"}}, 3s, 1300, true},
        MotionCase{"InwardContinuous", nullptr, {{0s, ":F-#"}}, 3s, 700, true},
        MotionCase{"TimedControllerRunsContinuously",
                   [](ControllerConfig& c) { c.mode = ControllerMode::kTimed; },
                   {{0s, ":FF#:F+#"}, {600ms, ":FQ#"}},
                   2s,
                   1960,
                   false}),
    Name);

INSTANTIATE_TEST_SUITE_P(
    StopsAndTargets, ControllerMotion,
    ::testing::Values(
        MotionCase{"FqStopsContinuous", nullptr, {{0s, ":F+#"}, {2s, ":FQ#"}}, 10s, 1200, false},
        MotionCase{
            "FqStopsMoveToTarget", nullptr, {{0s, ":SN07D0#:FG#"}, {1s, ":FQ#"}}, 10s, 1100, false},
        MotionCase{"FgAfterFqResumes",
                   nullptr,
                   {{0s, ":SN07D0#:FG#"}, {1s, ":FQ#"}, {2s, ":FG#"}},
                   11s,
                   2000,
                   false},
        MotionCase{"NewTargetReversesAtOnce",
                   nullptr,
                   {{0s, ":SN07D0#:FG#"}, {2s, ":SN0320#:FG#"}},
                   4s,
                   1000,
                   true},
        MotionCase{"NewTargetReached",
                   nullptr,
                   {{0s, ":SN07D0#:FG#"}, {2s, ":SN0320#:FG#"}},
                   6s,
                   800,
                   false},
        MotionCase{"SnAloneDoesNotMove", nullptr, {{0s, ":SN07D0#"}}, 5s, 1000, false},
        MotionCase{"FgToCurrentPosition", nullptr, {{0s, ":SN03E8#:FG#"}}, 1s, 1000, false},
        MotionCase{"ContinuousStopsAtMax",
                   [](ControllerConfig& c) { c.startPosition = 39900; },
                   {{0s, ":F+#"}},
                   10s,
                   40000,
                   false},
        MotionCase{"ContinuousStopsAtZero",
                   [](ControllerConfig& c) { c.startPosition = 50; },
                   {{0s, ":F-#"}},
                   10s,
                   0,
                   false},
        MotionCase{"TargetBeyondMaxStopsAtMax",
                   [](ControllerConfig& c) { c.startPosition = 39990; },
                   {{0s, ":SNFFFF#:FG#"}},
                   10s,
                   40000,
                   false},
        MotionCase{"NegativeTargetStopsAtZero",
                   [](ControllerConfig& c) { c.startPosition = 5; },
                   {{0s, ":SNFFFFFFF6#:FG#"}},
                   10s,
                   0,
                   false},
        MotionCase{"AtEndStopDoesNotStart",
                   [](ControllerConfig& c) { c.startPosition = 40000; },
                   {{0s, ":F+#"}},
                   0s,
                   40000,
                   false},
        MotionCase{"SpWhileRunningKeepsRemainingSteps",
                   nullptr,
                   {{0s, ":SN07D0#:FG#"}, {1s, ":SP0000#"}},
                   20s,
                   900,
                   false}),
    Name);

// Lost motion: 10 steps on every reversal; the gears start engaged outward.
INSTANTIATE_TEST_SUITE_P(
    Backlash, ControllerMotion,
    ::testing::Values(MotionCase{"NoLossWithoutReversal",
                                 [](ControllerConfig& c) { c.backlash = 10; },
                                 {{0s, ":SN044C#:FG#"}},
                                 10s,
                                 1100,
                                 false},
                      MotionCase{"ReversalStopsShort",
                                 [](ControllerConfig& c) { c.backlash = 10; },
                                 {{0s, ":SN044C#:FG#"}, {2s, ":SN03E8#:FG#"}},
                                 10s,
                                 1010,
                                 false},
                      MotionCase{"ReportedPositionLagsWhileTakingUp",
                                 [](ControllerConfig& c) { c.backlash = 10; },
                                 {{0s, ":SN044C#:FG#"}, {2s, ":SN03E8#:FG#"}},
                                 2090ms,
                                 1100,
                                 true},
                      MotionCase{"SecondGoClosesTheGap",
                                 [](ControllerConfig& c) { c.backlash = 10; },
                                 {{0s, ":SN044C#:FG#"}, {2s, ":SN03E8#:FG#"}, {4s, ":FG#"}},
                                 10s,
                                 1000,
                                 false},
                      MotionCase{"FirstInwardMoveLoses",
                                 [](ControllerConfig& c) { c.backlash = 10; },
                                 {{0s, ":SN0384#:FG#"}},
                                 10s,
                                 910,
                                 false},
                      MotionCase{"PartialReversalLosesOnlyWhatWasTakenUp",
                                 [](ControllerConfig& c) { c.backlash = 10; },
                                 {{0s, ":F-#"}, {50ms, ":FQ#:F+#"}},
                                 150ms,
                                 1005,
                                 true},
                      MotionCase{"ContinuousReversal",
                                 [](ControllerConfig& c) { c.backlash = 10; },
                                 {{0s, ":F+#"}, {1s, ":F-#"}},
                                 2s,
                                 1010,
                                 true}),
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
        BrakingCase{"AfterTarget",
                    250,
                    {{0s, ":SN03F2#:FG#"}},
                    {{99999us, "01#"}, {100ms, "01#"}, {349999us, "01#"}, {350ms, "00#"}}},
        BrakingCase{"NoDelay", 0, {{0s, ":SN03F2#:FG#"}}, {{99999us, "01#"}, {100ms, "00#"}}},
        BrakingCase{
            "SetBySd", 250, {{0s, ":SD00#:SN03F2#:FG#"}}, {{99999us, "01#"}, {100ms, "00#"}}},
        BrakingCase{
            "FnDoesNotBrake", 250, {{0s, ":SN03F2#:FN#"}}, {{99999us, "01#"}, {100ms, "00#"}}},
        BrakingCase{"AfterFq",
                    250,
                    {{0s, ":F+#"}, {50ms, ":FQ#"}},
                    {{10ms, "01#"}, {299999us, "01#"}, {300ms, "00#"}}},
        BrakingCase{"AfterEndStop",
                    250,
                    {{0s, ":SP9C36#:F+#"}},
                    {{99999us, "01#"}, {349999us, "01#"}, {350ms, "00#"}}},
        BrakingCase{"FqWhileIdleDoesNotBrake", 250, {{0s, ":FQ#"}}, {{0s, "00#"}}},
        BrakingCase{"NewMoveWhileBraking",
                    250,
                    {{0s, ":SN03F2#:FG#"}, {200ms, ":SN03FC#:FG#"}},
                    {{299999us, "01#"}, {549999us, "01#"}, {550ms, "00#"}}}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace kavrel
