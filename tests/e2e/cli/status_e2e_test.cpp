// `kavrel status` end to end.
#include "cli_e2e_fixture.h"

namespace kavrel::e2e {
namespace {

TEST_F(CliEndToEnd, StatusRunsTheLinkHandshake) {
  Set("Braking Delay", "10");
  Set("Resolution", "(X4) High");
  ControllerWire wire;
  PtyServer server(Absolute(), wire.Callback(), PtyLine(9600));
  const Result result = Kavrel({"--json", "status"}, server.DevicePath());
  ASSERT_EQ(result.exitCode, 0) << result.err;
  const auto status = nlohmann::json::parse(result.out);
  EXPECT_EQ(status["Absolute"], true);
  EXPECT_EQ(status["Position"], 20000);
  EXPECT_EQ(status["IsMoving"], false);
  EXPECT_THAT(wire.Received(),
              ElementsAre(":GM#", ":GP#", ":GD#", ":SD0A#", ":GR#", ":RH#", ":GP#"));
  server.Inspect([](const ControllerModel& model) {
    EXPECT_EQ(model.BrakingDelay(), 10);
    EXPECT_EQ(model.Resolution(), ControllerResolution::kHigh);
  });
}

// The driver's event loop asks for SCHED_FIFO; an ordinary user without
// RLIMIT_RTPRIO (here: root without CAP_SYS_NICE) runs normally. Either way
// the trace says once what the loop got.
TEST_F(CliEndToEnd, TraceSaysOnceWhatTheEventLoopGot) {
  ASSERT_EQ(::geteuid(), 0u) << "run as root, so that SCHED_FIFO is granted";
  ControllerWire wire;
  PtyServer server(Absolute(), wire.Callback());
  const std::vector<std::string> status{"--profile",         m_Profile.string(), "--device",
                                        server.DevicePath(), "--trace",          "status"};
  const std::pair<std::vector<std::string>, std::string> runs[] = {
      {{KAVREL_PROGRAM}, "trace event loop: SCHED_FIFO priority 10, "},
      {{"/usr/bin/setpriv", "--bounding-set", "-sys_nice", "--inh-caps", "-sys_nice",
        KAVREL_PROGRAM},
       "trace event loop: normal scheduling (SCHED_FIFO not permitted"}};
  for (const auto& [command, expected] : runs) {
    std::vector<std::string> full = command;
    full.insert(full.end(), status.begin(), status.end());
    Subprocess kavrel(full);
    ASSERT_EQ(kavrel.Wait(std::chrono::seconds(60)), 0) << kavrel.Err();
    const std::string err = kavrel.Err();
    EXPECT_THAT(err, HasSubstr(expected));
    EXPECT_THAT(err, ::testing::ContainsRegex("timer slack [01] ns"));
    EXPECT_EQ(err.find("trace event loop:"), err.rfind("trace event loop:")) << err;
  }
}

TEST_F(CliEndToEnd, SilentControllerFailsTheLinkNamingTheDeviceAndWhy) {
  SilentController controller;
  const Result result = Kavrel({"status"}, controller.Device());
  EXPECT_EQ(result.exitCode, 1);
  EXPECT_EQ(
      result.err,
      "error: The focuser is not connected to the specified COM port. (Kavrel Focuser Driver, "
      "0x80040501)\ncause: No reply from serial port " +
          controller.Device() + " within 10 seconds. (device " + controller.Device() +
          ", given with --device)\n"
          "hint: the controller on " +
          controller.Device() +
          " did not answer: check that it is powered, that its cable is plugged in at both ends "
          "and that it talks at 9600 baud.\n"
          "hint: ls -l /dev/serial/by-id lists the USB serial adapters present, by name.\n");
  EXPECT_EQ(result.out, "");
}

TEST_F(CliEndToEnd, MissingDeviceNamesItAndHowItWasChosen) {
  const Result result = Kavrel({"status"}, "/dev/kavrel-no-such-device");
  EXPECT_EQ(result.exitCode, 1);
  // The COM port was not used: --device chose the device.
  EXPECT_THAT(result.err, Not(HasSubstr("COM Port = ")));
  EXPECT_THAT(result.err,
              HasSubstr(")\ncause: device /dev/kavrel-no-such-device, given with --device\n"));
  ASSERT_EQ(Kavrel({"config", "port", "4", "/dev/kavrel-mapped"}).exitCode, 0);
  Set("COM Port", "4");
  EXPECT_THAT(Kavrel({"status"}).err,
              HasSubstr("cause: device /dev/kavrel-mapped, the port table's entry for COM Port 4"));
}

}  // namespace
}  // namespace kavrel::e2e
