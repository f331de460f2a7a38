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

// From 100 to 10 with backlash 20 outward, on a focuser whose counter runs
// past 0: the live reads of the leg to -10 get eight-digit replies, and the
// move goes on to 10.
TEST_F(CliEndToEnd, AnOvershootBelowZeroIsReadAsANegativePositionAndTheMoveEnds) {
  Set("Backlash Enable", "True");
  Set("Backlash Steps", "20");
  Set("Final Direction", "Out");
  Set("Move In Speed", "Slow");
  const std::string log = (m_Profile / "frames.log").string();
  // 30 steps a second: the 110 steps of the first leg take several polls.
  Subprocess sim({KAVREL_PROGRAM, "sim", "--baud", "0", "--position", "100", "--inward-stop",
                  "-100", "--slow-speed", "30", "--log", log});
  const std::optional<std::string> device = sim.FirstLine(std::chrono::seconds(30));
  ASSERT_TRUE(device) << sim.Err();
  const Result result = Kavrel({"move", "10", "--json", "--trace"}, *device);
  sim.Signal(SIGINT);
  EXPECT_EQ(sim.Wait(std::chrono::seconds(30)), 0) << sim.Err();
  ASSERT_EQ(result.exitCode, 0) << result.err;
  EXPECT_EQ(nlohmann::json::parse(result.out)["Position"], 10);
  EXPECT_THAT(result.err, HasSubstr("-> :SNFFFFFFF6#"));
  EXPECT_THAT(result.err, Not(HasSubstr(":FQ#")));
  std::ifstream frames(log);
  const std::string wire((std::istreambuf_iterator<char>(frames)),
                         std::istreambuf_iterator<char>());
  EXPECT_THAT(wire, HasSubstr("-> FFFFFFF"));   // a GP answered below zero
  EXPECT_THAT(wire, HasSubstr("<- :SN000A#"));  // the second leg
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
  // Where it stopped: the controller's position, read once FQ went out.
  std::smatch halted;
  const std::string err = move.Err();
  ASSERT_TRUE(
      std::regex_search(err, halted, std::regex("interrupted: the focuser was halted at (\\d+)\n")))
      << err;
  ASSERT_TRUE(wire.WaitFor(":FQ#"));
  const auto frames = wire.Received();
  const auto stop = std::find(frames.begin(), frames.end(), ":FQ#");
  EXPECT_EQ(std::find(stop, frames.end(), ":GP#"), frames.end() - 1);  // read after the stop
  server.Inspect([&halted](const ControllerModel& model) {
    EXPECT_FALSE(model.MotorRunning());
    EXPECT_LT(model.Position(), 39000);
    EXPECT_EQ(model.Position(), std::stoi(halted[1]));
  });
}

// The controller goes away mid-move (its simulator killed, as a cable
// pulled): the last position seen, that the motor may still run, and how to
// stop it once it is back.
TEST_F(CliEndToEnd, AControllerUnpluggedMidMoveSaysWhereItWasAndHowToStopIt) {
  Subprocess sim({KAVREL_PROGRAM, "sim"});
  const std::optional<std::string> device = sim.FirstLine(std::chrono::seconds(30));
  ASSERT_TRUE(device) << sim.Err();
  Subprocess move(
      {KAVREL_PROGRAM, "--profile", m_Profile.string(), "--device", *device, "move", "39000"});
  ASSERT_TRUE(move.WaitForOutput("Moving to 39000", std::chrono::seconds(30))) << move.Err();
  sim.Signal(SIGKILL);
  EXPECT_EQ(sim.Wait(std::chrono::seconds(30)), 128 + SIGKILL);
  EXPECT_EQ(move.Wait(std::chrono::seconds(60)), 1) << move.Err();
  const std::string err = move.Err();
  EXPECT_THAT(err, HasSubstr("error: Serial port " + *device + " was disconnected ("));
  const std::regex seen(
      "\nnote: the last position seen was (\\d+), on the way to 39000; the motor may still be "
      "running, as no stop could reach the controller\\.\n"
      "hint: reconnect the controller, then stop it with: kavrel --device " +
      *device + " halt\n$");
  std::smatch match;
  ASSERT_TRUE(std::regex_search(err, match, seen)) << err;
  // The simulator starts at 20000 and runs outward.
  EXPECT_GE(std::stoi(match[1]), 20000);
  EXPECT_LT(std::stoi(match[1]), 39000);
}

// On a terminal the line follows the focuser: its position from the live
// reads, the target, and the time left once the speed has been seen.
TEST_F(CliEndToEnd, AbsoluteMoveOnATerminalShowsTheLivePositionAndTheTimeLeft) {
  ControllerWire wire;
  PtyServer server(Absolute(), wire.Callback());  // 200 steps a second: 10 s to 22000
  kavrel::testing::TmuxSession session({KAVREL_PROGRAM, "--profile", m_Profile.string(), "--device",
                                        server.DevicePath(), "move", "22000"},
                                       120, 10);
  ASSERT_TRUE(session.WaitForScreen("Moving to 22000 [")) << session.Screen();
  ASSERT_TRUE(session.WaitForScreen(" s left")) << session.Screen();
  // Positions shown as the focuser goes: at least two, each further out.
  const std::regex shown(R"(Moving to 22000 \[[= ]+\] at (\d+), about (\d+) s left)");
  std::vector<int> positions;
  for (int attempt = 0; attempt < 400 && positions.size() < 3; ++attempt) {
    const std::string screen = session.Screen();
    std::smatch match;
    if (std::regex_search(screen, match, shown)) {
      const int position = std::stoi(match[1]);
      if (positions.empty() || position != positions.back()) positions.push_back(position);
      // 2000 steps at 200 a second; the first estimates rest on a poll or two.
      EXPECT_LE(std::stoi(match[2]), 20) << screen;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  ASSERT_GE(positions.size(), 3u) << session.Screen();
  EXPECT_GT(positions[0], 20000);
  EXPECT_TRUE(std::is_sorted(positions.begin(), positions.end()));
  EXPECT_LT(positions.back(), 22000);
  // The live reads are on the wire: GP after the move's own GP and FG.
  const auto frames = wire.Received();
  const auto go = std::find(frames.begin(), frames.end(), ":FG#");
  ASSERT_NE(go, frames.end());
  EXPECT_NE(std::find(go, frames.end(), ":GP#"), frames.end());
  session.SendKeys({"C-c"});  // halts the focuser
  ASSERT_TRUE(wire.WaitFor(":FQ#"));
}

}  // namespace
}  // namespace kavrel::e2e
