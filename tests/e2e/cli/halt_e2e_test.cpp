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
  // Nothing confirmed the stop; the program says what it sent.
  EXPECT_THAT(halt.Err(), HasSubstr("interrupted: FQ (stop) was sent to the controller, which had "
                                    "not answered, so the stop is not confirmed"));
  EXPECT_THAT(halt.Err(), Not(HasSubstr("halted")));
  EXPECT_THAT(halt.Err(), HasSubstr("<- (failed: The wait for a reply from serial port"));
}

// On a terminal a person sees at once which device the command waits for,
// long before the link's timeout; an interrupt then says what was sent.
TEST_F(CliEndToEnd, ATerminalSeesLinkingToTheDeviceAtOnce) {
  SilentController controller;
  kavrel::testing::TmuxSession session(
      {KAVREL_PROGRAM, "--profile", m_Profile.string(), "--device", controller.Device(), "status"},
      200, 20);
  ASSERT_TRUE(
      session.WaitForScreen("Linking to " + controller.Device() + " (given with --device)\u2026"))
      << session.Screen();
  EXPECT_EQ(controller.ReadUntil(":GM#"), ":GM#");
  EXPECT_THAT(session.Screen(), Not(HasSubstr("error:")));  // still waiting for the reply
  session.SendKeys({"C-c"});
  EXPECT_EQ(controller.ReadUntil(":GM#:FQ#"), ":GM#:FQ#");
}

}  // namespace
}  // namespace kavrel::e2e
