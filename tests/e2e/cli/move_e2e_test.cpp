// `kavrel move` end to end.
#include "cli_e2e_fixture.h"

namespace kavrel::e2e {
namespace {

TEST_F(CliEndToEnd, AbsoluteMoveWithBacklashOvershootsAndComesBack) {
  Set("Backlash Enable", "True");
  Set("Backlash Steps", "100");
  Set("Final Direction", "In");
  Set("Move Out Speed", "Fast");
  Set("Move In Speed", "Fast");
  ControllerWire wire;
  PtyServer server(Absolute(), wire.Callback());
  const Result result = Kavrel({"move", "21000", "--json", "--trace"}, server.DevicePath());
  ASSERT_EQ(result.exitCode, 0) << result.err;
  EXPECT_EQ(nlohmann::json::parse(result.out)["Position"], 21000);
  const auto frames = wire.Received();
  // Out to 21100 (0x526C), then back in to 21000 (0x5208).
  const auto overshoot = std::find(frames.begin(), frames.end(), ":SN526C#");
  const auto target = std::find(frames.begin(), frames.end(), ":SN5208#");
  ASSERT_NE(overshoot, frames.end());
  ASSERT_NE(target, frames.end());
  EXPECT_LT(overshoot, target);
  server.Inspect([](const ControllerModel& model) { EXPECT_EQ(model.Position(), 21000); });
  EXPECT_THAT(result.err, HasSubstr("-> :SN526C#"));
}

TEST_F(CliEndToEnd, TimedMoveTakesANegativeStepCount) {
  ControllerConfig config = Absolute();
  config.mode = ControllerMode::kTimed;
  ControllerWire wire;
  PtyServer server(config, wire.Callback(), PtyLine(9600));
  const Result result = Kavrel({"move", "-500"}, server.DevicePath());
  ASSERT_EQ(result.exitCode, 0) << result.err;
  EXPECT_THAT(result.out, HasSubstr("Moved -500 steps"));
  ASSERT_TRUE(wire.WaitFor(":FQ#"));  // the last frame may still be in the pty
  const auto frames = wire.Received();
  ASSERT_GE(frames.size(), 3u);
  EXPECT_THAT(std::vector<std::string>(frames.end() - 3, frames.end()),
              ElementsAre(":FS#", ":F-#", ":FQ#"));
  server.Inspect([](const ControllerModel& model) { EXPECT_FALSE(model.MotorRunning()); });
}

TEST_F(CliEndToEnd, InterruptDuringAMoveHaltsTheFocuser) {
  ControllerWire wire;
  PtyServer server(Absolute(),
                   wire.Callback());  // slow speed: 200 steps per second, a long way to go
  Subprocess move({KAVREL_PROGRAM, "--profile", m_Profile.string(), "--device", server.DevicePath(),
                   "move", "39000"});
  ASSERT_TRUE(wire.WaitFor(":FG#"));
  move.Signal(SIGINT);
  EXPECT_EQ(move.Wait(std::chrono::seconds(60)), 128 + SIGINT) << move.Err();
  EXPECT_THAT(move.Err(), HasSubstr("interrupted: the focuser was halted"));
  ASSERT_TRUE(wire.WaitFor(":FQ#"));
  EXPECT_EQ(wire.Received().back(), ":FQ#");
  server.Inspect([](const ControllerModel& model) {
    EXPECT_FALSE(model.MotorRunning());
    EXPECT_LT(model.Position(), 39000);
  });
}

}  // namespace
}  // namespace kavrel::e2e
