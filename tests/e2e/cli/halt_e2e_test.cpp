// `kavrel halt` end to end.
#include "cli_e2e_fixture.h"

namespace kavrel::e2e {
namespace {

TEST_F(CliEndToEnd, HaltStopsAMotorLeftRunning) {
  ControllerWire wire;
  PtyServer server(Absolute(), wire.Callback());
  {
    Subprocess move({KAVREL_PROGRAM, "--profile", m_Profile.string(), "--device",
                     server.DevicePath(), "move", "39000"});
    ASSERT_TRUE(wire.WaitFor(":FG#"));
    move.Signal(SIGKILL);  // no chance to halt
    move.Wait(std::chrono::seconds(60));
  }
  server.Inspect([](const ControllerModel& model) { EXPECT_TRUE(model.MotorRunning()); });
  const Result result = Kavrel({"halt"}, server.DevicePath());
  ASSERT_EQ(result.exitCode, 0) << result.err;
  ASSERT_TRUE(wire.WaitFor(":FQ#"));
  EXPECT_EQ(wire.Received().back(), ":FQ#");
  server.Inspect([](const ControllerModel& model) { EXPECT_FALSE(model.MotorRunning()); });
}

TEST_F(CliEndToEnd, HaltStopsASilentControllerFirstAndAnInterruptEndsTheWait) {
  SilentController controller;
  Subprocess halt({KAVREL_PROGRAM, "--profile", m_Profile.string(), "--device", controller.Device(),
                   "--trace", "halt"});
  EXPECT_EQ(controller.ReadUntil(":GM#"), ":FQ#:GM#");
  halt.Signal(SIGINT);
  // Without the wake-up the wait would run out and the link fail with 1.
  EXPECT_EQ(halt.Wait(std::chrono::seconds(60)), 128 + SIGINT) << halt.Err();
  EXPECT_EQ(controller.ReadUntil(":GM#:FQ#"), ":FQ#:GM#:FQ#");
  EXPECT_THAT(halt.Err(), HasSubstr("interrupted: the focuser was halted"));
  EXPECT_THAT(halt.Err(), HasSubstr("<- (failed: The wait for a reply from serial port"));
}

}  // namespace
}  // namespace kavrel::e2e
