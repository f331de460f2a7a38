// The driver against the simulated controller on the virtual clock: the
// link handshake brings the model into line, and moves end where the
// model's mechanics put them, lost motion and end stops included.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "driver/focuser.h"
#include "platform/testing/model_serial.h"
#include "platform/testing/test_services.h"
#include "simulator/controller_model.h"

namespace kavrel::testing {
namespace {

using namespace std::chrono_literals;

class DriverOnModel {
 public:
  explicit DriverOnModel(ControllerConfig config) : model(config) {
    auto serial = std::make_unique<ModelSerial>(model, [this] { return services.apartment.Now(); });
    port = serial.get();
    services.nextSerial = std::move(serial);
  }

  Focuser& Driver() {
    if (!focuser) focuser = std::make_unique<Focuser>(services);
    return *focuser;
  }
  void Store(const std::string& key, const std::string& value) {
    services.store->Store(key, value);
  }
  void Link() {
    Driver().Link(true);
    port->ClearLog();
  }
  bool RunUntilIdle() {
    return services.apartment.AdvanceUntil([this] { return !Driver().IsMoving(); }, 120s);
  }
  int Count(const std::string& frame) const {
    int count = 0;
    for (const std::string& sent : port->Frames()) count += sent == frame ? 1 : 0;
    return count;
  }

  TestServices services;
  ControllerModel model;
  ModelSerial* port = nullptr;
  std::unique_ptr<Focuser> focuser;
};

ControllerConfig Absolute(int32_t start, int32_t backlash = 0) {
  ControllerConfig config;
  config.startPosition = start;
  config.backlash = backlash;
  return config;
}

TEST(DriverOnModel, LinkBringsBrakingDelayAndResolutionIntoLine) {
  ControllerConfig config = Absolute(1000);
  config.brakingDelay = 20;
  config.resolution = ControllerResolution::kHigh;
  DriverOnModel rig(config);
  rig.Store("Resolution", "(X2) Medium");
  rig.Driver().Link(true);
  EXPECT_EQ(rig.port->Frames(),
            (std::vector<std::string>{":GM#", ":GP#", ":GD#", ":SD05#", ":GR#", ":RM#"}));
  EXPECT_EQ(rig.model.BrakingDelay(), 5);
  EXPECT_EQ(rig.model.Resolution(), ControllerResolution::kMedium);
  EXPECT_TRUE(rig.Driver().Absolute());
  EXPECT_EQ(rig.Driver().position(), 1000);
}

TEST(DriverOnModel, PlainMoveArrivesAtTheTarget) {
  DriverOnModel rig(Absolute(1000));
  rig.Link();
  rig.Driver().Move(1500);
  ASSERT_TRUE(rig.RunUntilIdle());
  EXPECT_EQ(rig.model.Position(), 1500);
  EXPECT_EQ(rig.Driver().position(), 1500);
  // 500 steps at 200 per second, seen by the poll after the stop and braking.
  EXPECT_EQ(rig.Count(":GI#"), 6);
}

// Lost motion of 10 steps. The backlash overshoot makes the last approach run
// inward every time, so the focuser always ends the same way; on this open-loop
// model it stops short by the lost motion until a nudge closes the gap.
struct LostMotionCase {
  const char* name;
  const char* nudgeEnable;
  int32_t reported;
  int corrections;
};

class DriverOnLostMotion : public ::testing::TestWithParam<LostMotionCase> {};

TEST_P(DriverOnLostMotion, EndsWhereTheMechanicsPutIt) {
  DriverOnModel rig(Absolute(1000, 10));
  rig.Store("Final Direction", "In");
  rig.Store("Backlash Enable", "True");
  rig.Store("Backlash Steps", "20");
  rig.Store("Nudge Enable", GetParam().nudgeEnable);
  rig.Store("Nudge Max Trys", "3");
  rig.Store("Nudge Range", "2");
  rig.Link();
  rig.Driver().Move(2000);
  ASSERT_TRUE(rig.RunUntilIdle());
  EXPECT_EQ(rig.model.Position(), GetParam().reported);
  EXPECT_EQ(rig.Driver().position(), GetParam().reported);
  EXPECT_EQ(rig.Count(":FN#"), GetParam().corrections);
}

INSTANTIATE_TEST_SUITE_P(Table, DriverOnLostMotion,
                         ::testing::Values(LostMotionCase{"WithoutNudge", "False", 2010, 0},
                                           LostMotionCase{"NudgeClosesTheGap", "True", 2000, 1}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(DriverOnModel, NudgingStopsAfterMaxTrysAgainstAnEndStop) {
  ControllerConfig config = Absolute(1000);
  config.maxTravel = 3000;
  DriverOnModel rig(config);
  rig.Store("Nudge Enable", "True");
  rig.Store("Nudge Max Trys", "3");
  rig.Link();
  rig.Driver().Move(3500);  // within Max Step, beyond the model's travel
  ASSERT_TRUE(rig.RunUntilIdle());
  EXPECT_EQ(rig.model.Position(), 3000);
  EXPECT_EQ(rig.Count(":FG#"), 1);
  EXPECT_EQ(rig.Count(":FN#"), 3);
}

TEST(DriverOnModel, TimedMoveRunsForItsPulse) {
  ControllerConfig config = Absolute(20000);
  config.mode = ControllerMode::kTimed;
  DriverOnModel rig(config);
  rig.Store("Move Out Speed", "Fast");
  rig.Link();
  EXPECT_FALSE(rig.Driver().Absolute());
  rig.Driver().Move(500);
  ASSERT_TRUE(rig.RunUntilIdle());
  // 500 ms at the fast 3200 steps per second.
  EXPECT_EQ(rig.model.Position(), 21600);
  EXPECT_EQ(rig.port->Frames(), (std::vector<std::string>{":FF#", ":F+#", ":FQ#"}));
  EXPECT_EQ(rig.port->Transmissions()[2].time - rig.port->Transmissions()[1].time, 500ms);
}

}  // namespace
}  // namespace kavrel::testing
