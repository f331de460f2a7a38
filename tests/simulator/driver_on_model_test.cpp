// The driver against the simulated controller on the virtual clock: the
// link handshake brings the model into line, and moves end where the
// model's mechanics put them, lost motion and end stops included.
#include <gmock/gmock.h>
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
    if (!focuser) focuser = std::make_unique<Focuser>(services, options);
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
  FocuserOptions options;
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

// A controller whose motor an earlier process left running, and what the
// first link sends with the option on or off.
struct FoundMoving {
  const char* name;
  ControllerMode mode;
  bool leftRunning;
  bool option;
  std::vector<std::string> frames;
  bool halted;  // the motor stands still after the link
};

TEST(DriverOnModel, AMotorFoundMovingAtTheFirstLinkIsHaltedWhenTheHostAsks) {
  const FoundMoving rows[] = {
      {"absolute, running, option on",
       ControllerMode::kAbsolute,
       true,
       true,
       {":GM#", ":GI#", ":FQ#", ":GP#", ":GD#", ":GR#"},
       true},
      {"absolute, still, option on",
       ControllerMode::kAbsolute,
       false,
       true,
       {":GM#", ":GI#", ":GP#", ":GD#", ":GR#"},
       true},
      // Off, the link is exactly the driver's own; the motor runs on.
      {"absolute, running, option off",
       ControllerMode::kAbsolute,
       true,
       false,
       {":GM#", ":GP#", ":GD#", ":GR#"},
       false},
      {"timed, running, option on",
       ControllerMode::kTimed,
       true,
       true,
       {":GM#", ":FQ#", ":GD#", ":GR#"},
       true},
      {"timed, running, option off",
       ControllerMode::kTimed,
       true,
       false,
       {":GM#", ":GD#", ":GR#"},
       false},
  };
  for (const FoundMoving& row : rows) {
    SCOPED_TRACE(row.name);
    ControllerConfig config = Absolute(20000);
    config.mode = row.mode;
    DriverOnModel rig(config);
    std::vector<std::string> notices;
    rig.options.haltMotorFoundMoving = row.option;
    rig.options.notice = [&notices](const std::string& line) { notices.push_back(line); };
    if (row.leftRunning) {
      rig.model.Receive(row.mode == ControllerMode::kAbsolute ? ":SN7530#:FG#" : ":F+#",
                        rig.services.apartment.Now());
    }
    rig.services.apartment.Advance(2s);
    rig.Driver().Link(true);
    EXPECT_EQ(rig.port->Frames(), row.frames);
    EXPECT_FALSE(rig.Driver().IsMoving());
    rig.services.apartment.Advance(1s);  // past the braking
    EXPECT_EQ(rig.model.MotorRunning(), !row.halted);
    const bool toldOfIt = row.option && row.leftRunning && row.mode == ControllerMode::kAbsolute;
    ASSERT_EQ(notices.size(), toldOfIt ? 1u : 0u);
    if (!toldOfIt) continue;
    // Two seconds at 200 steps a second from 20000, and the few of the stop.
    const int32_t halted = rig.model.Position();
    EXPECT_GE(halted, 20400);
    EXPECT_LT(halted, 20500);
    EXPECT_EQ(rig.Driver().position(), halted);
    EXPECT_EQ(notices[0],
              "The controller reported the motor moving when the driver linked (left running, it "
              "seems, by an earlier process): halted at position " +
                  std::to_string(halted) + ".");
  }
}

// A move of the driver's own when its link ends, and what the next link
// finds: our hosts send FQ before the port closes and look again at every
// link (another program may have started the motor in between); the COM
// server's driver leaves an absolute move to finish by itself.
struct UnlinkMidMove {
  const char* name;
  bool option;
  ControllerMode mode;
  bool startedBetweenLinks;  // another program moved the motor while unlinked
  std::vector<std::string> unlinkFrames;
  std::vector<std::string> relinkFrames;
  bool runningAfterRelink;
};

TEST(DriverOnModel, AnUnlinkMidMoveAndTheNextLinkNeverLeaveAMotorRunningUnseen) {
  const UnlinkMidMove rows[] = {
      {"absolute, option on",
       true,
       ControllerMode::kAbsolute,
       false,
       {":FQ#"},
       {":GM#", ":GI#", ":GP#", ":GD#", ":GR#"},
       false},
      {"absolute, option on, moved by another program between the links",
       true,
       ControllerMode::kAbsolute,
       true,
       {":FQ#"},
       {":GM#", ":GI#", ":FQ#", ":GP#", ":GD#", ":GR#"},
       false},
      {"timed, option on",
       true,
       ControllerMode::kTimed,
       false,
       {":FQ#"},
       {":GM#", ":FQ#", ":GD#", ":GR#"},
       false},
      // Off, the wire is the driver's own: the move runs on to its target.
      {"absolute, option off",
       false,
       ControllerMode::kAbsolute,
       false,
       {},
       {":GM#", ":GP#", ":GD#", ":GR#"},
       true},
      {"timed, option off",
       false,
       ControllerMode::kTimed,
       false,
       {":FQ#"},
       {":GM#", ":GD#", ":GR#"},
       false},
  };
  for (const UnlinkMidMove& row : rows) {
    SCOPED_TRACE(row.name);
    ControllerConfig config = Absolute(20000);
    config.mode = row.mode;
    DriverOnModel rig(config);
    rig.options.haltMotorFoundMoving = row.option;
    rig.Link();
    rig.Driver().Move(row.mode == ControllerMode::kAbsolute ? 38000 : 3000);
    rig.services.apartment.Advance(1s);
    ASSERT_TRUE(rig.model.MotorRunning());
    rig.port->ClearLog();
    rig.Driver().Link(false);
    EXPECT_EQ(rig.port->Frames(), row.unlinkFrames);
    rig.services.apartment.Advance(600ms);  // the next poll finds the port closed and ends
    if (row.startedBetweenLinks) rig.model.Receive(":SN7530#:FG#", rig.services.apartment.Now());
    rig.services.apartment.Advance(1s);
    rig.port->ClearLog();
    rig.Driver().Link(true);
    EXPECT_EQ(rig.port->Frames(), row.relinkFrames);
    EXPECT_FALSE(rig.Driver().IsMoving());
    rig.services.apartment.Advance(1s);  // past the braking
    EXPECT_EQ(rig.model.MotorRunning(), row.runningAfterRelink);
    if (row.mode == ControllerMode::kAbsolute && !row.runningAfterRelink) {
      // What a client reads after the re-link is where the motor stands.
      const int32_t standing = rig.model.Position();
      rig.services.apartment.Advance(2s);
      EXPECT_EQ(rig.model.Position(), standing);
      EXPECT_EQ(rig.Driver().position(), standing);
    }
  }
}

// A server starting up checks a device before any client links: only what
// finds and stops a running motor goes out, and the port is closed again.
struct LeftRunningAtStart {
  const char* name;
  ControllerMode mode;
  bool leftRunning;
  std::vector<std::string> frames;
  bool toldOfIt;
};

TEST(DriverOnModel, AServerStartingUpHaltsAMotorLeftRunningAndClosesThePort) {
  const LeftRunningAtStart rows[] = {
      {"absolute, running",
       ControllerMode::kAbsolute,
       true,
       {":GM#", ":GI#", ":FQ#", ":GP#"},
       true},
      {"absolute, still", ControllerMode::kAbsolute, false, {":GM#", ":GI#"}, false},
      {"timed, running", ControllerMode::kTimed, true, {":GM#", ":FQ#"}, false},
  };
  for (const LeftRunningAtStart& row : rows) {
    SCOPED_TRACE(row.name);
    ControllerConfig config = Absolute(20000);
    config.mode = row.mode;
    DriverOnModel rig(config);
    std::vector<std::string> notices;
    rig.options.haltMotorFoundMoving = true;
    rig.options.notice = [&notices](const std::string& line) { notices.push_back(line); };
    if (row.leftRunning) {
      rig.model.Receive(row.mode == ControllerMode::kAbsolute ? ":SN7530#:FG#" : ":F+#",
                        rig.services.apartment.Now());
    }
    rig.services.apartment.Advance(2s);
    rig.Driver().HaltMotorLeftRunning();
    EXPECT_EQ(rig.port->Frames(), row.frames);
    EXPECT_FALSE(rig.port->Connected());
    EXPECT_FALSE(rig.Driver().Link());
    rig.services.apartment.Advance(1s);  // past the braking
    EXPECT_FALSE(rig.model.MotorRunning());
    ASSERT_EQ(notices.size(), row.toldOfIt ? 1u : 0u);
    if (row.toldOfIt) {
      EXPECT_THAT(notices[0],
                  ::testing::StartsWith("The controller reported the motor moving when the server "
                                        "started (left running, it seems, by an earlier process): "
                                        "halted at position 204"));
    }
  }
  // Linked, it leaves the port alone.
  DriverOnModel linked(Absolute(20000));
  linked.Link();
  linked.Driver().HaltMotorLeftRunning();
  EXPECT_TRUE(linked.port->Frames().empty());
  EXPECT_TRUE(linked.Driver().Link());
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
