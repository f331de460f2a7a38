// status, move and halt on a scripted controller and the virtual clock.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <csignal>
#include <nlohmann/json.hpp>

#include "cli_test_host.h"

namespace kavrel::cli::testing {
namespace {

using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

// Canned replies (assumptions of these tests, in the protocol's reply forms):
// an absolute controller at 20000 (GP "4E20"), braking delay 5, resolution
// low, stopped; a timed controller answers GM with "00".
std::map<std::string, std::string> AbsoluteController() {
  return {{":GM#", "01#"}, {":GP#", "4E20#"}, {":GD#", "05#"}, {":GR#", "L#"}, {":GI#", "00#"}};
}
std::map<std::string, std::string> TimedController() {
  return {{":GM#", "00#"}, {":GD#", "05#"}, {":GR#", "L#"}};
}

TEST(StatusCommandTest, JsonHasEveryMemberInOrder) {
  CliTestHost host;
  host.replies = AbsoluteController();
  ASSERT_EQ(host.Run({"status", "--json"}), 0) << host.err.str();
  const auto document = nlohmann::ordered_json::parse(host.out.str());
  std::vector<std::string> keys;
  for (const auto& item : document.items()) keys.push_back(item.key());
  EXPECT_THAT(keys, ElementsAre("Absolute", "Link", "Position", "MaxStep", "MaxIncrement",
                                "IsMoving", "TempComp", "TempCompAvailable"));
  EXPECT_EQ(document["Absolute"], true);
  EXPECT_EQ(document["Link"], true);
  EXPECT_EQ(document["Position"], 20000);
  EXPECT_EQ(document["MaxStep"], 40000);
  EXPECT_EQ(document["MaxIncrement"], 10000);
  EXPECT_EQ(document["IsMoving"], false);
  EXPECT_EQ(document["TempCompAvailable"], false);
}

TEST(StatusCommandTest, TimedControllerHasNoPosition) {
  CliTestHost host;
  host.replies = TimedController();
  ASSERT_EQ(host.Run({"--json", "status"}), 0) << host.err.str();
  const auto document = nlohmann::json::parse(host.out.str());
  EXPECT_EQ(document["Absolute"], false);
  EXPECT_TRUE(document["Position"].is_null());
  EXPECT_THAT(host.Frames(), ::testing::Not(Contains(":GP#")));
}

TEST(StatusCommandTest, TextNamesEachMemberAndUnlinks) {
  CliTestHost host;
  host.replies = AbsoluteController();
  ASSERT_EQ(host.Run({"status"}), 0) << host.err.str();
  EXPECT_THAT(host.out.str(), HasSubstr("Position           20000\n"));
  EXPECT_THAT(host.out.str(), HasSubstr("Absolute           True\n"));
  EXPECT_TRUE(host.SerialClosedLast());
}

TEST(StatusCommandTest, SilentControllerFailsTheLinkWithExitOne) {
  CliTestHost host;  // no replies at all
  EXPECT_EQ(host.Run({"status", "--json"}), 1);
  EXPECT_EQ(
      host.err.str(),
      "error: The focuser is not connected to the specified COM port. (Kavrel Focuser Driver, "
      "0x80040501)\n"
      "cause: Timed out waiting for \"#\" from the controller.\n");
  EXPECT_EQ(host.out.str(), "");
}

TEST(StatusCommandTest, TraceShowsEveryFrameWithItsTimeOnStandardError) {
  CliTestHost host;
  host.replies = AbsoluteController();
  ASSERT_EQ(host.Run({"--trace", "status"}), 0);
  EXPECT_THAT(host.err.str(), HasSubstr("trace      0.000 ms  -> :GM#\n"));
  EXPECT_THAT(host.err.str(), HasSubstr("trace      0.000 ms  <- 01#\n"));
  EXPECT_THAT(host.err.str(), HasSubstr("<- 4E20#"));
  EXPECT_THAT(host.out.str(), ::testing::Not(HasSubstr("trace")));
}

TEST(MoveCommandTest, NegativeStepCountIsAnArgumentOnATimedController) {
  CliTestHost host;
  host.replies = TimedController();
  ASSERT_EQ(host.Run({"move", "-500"}), 0) << host.err.str();
  const auto frames = host.Frames();
  const std::vector<std::string> tail(frames.end() - 3, frames.end());
  EXPECT_THAT(tail, ElementsAre(":FS#", ":F-#", ":FQ#"));
  // The pulse ends on the virtual clock after 500 ms, polled every 50 ms.
  EXPECT_GE(host.pauses, 10);
  EXPECT_THAT(host.out.str(), HasSubstr("Moved -500 steps"));
}

TEST(MoveCommandTest, AbsoluteMoveWaitsAndPrintsTheFinalPosition) {
  CliTestHost host;
  host.replies = AbsoluteController();
  ASSERT_EQ(host.Run({"move", "2000", "--json"}), 0) << host.err.str();
  EXPECT_THAT(host.Frames(), Contains(":SN07D0#"));
  EXPECT_THAT(host.Frames(), Contains(":GI#"));
  EXPECT_EQ(host.Frames().back(), ":GP#");
  const auto document = nlohmann::json::parse(host.out.str());
  EXPECT_EQ(document["Absolute"], true);
  EXPECT_EQ(document["Position"], 20000);
}

// The fallback device of a COM port is said as soon as it is open, before a
// silent controller keeps the link waiting; a device chosen is not.
TEST(MoveCommandTest, TheDefaultDeviceIsSaidAtOnceWithHowToChooseAnother) {
  const std::pair<const char*, bool> contexts[] = {
      {"device /dev/ttyS0, the default for COM Port 1", true},
      {"device /dev/ttyUSB0, given with --device", false},
  };
  for (const auto& [context, said] : contexts) {
    CliTestHost host;
    host.replies = AbsoluteController();
    host.deviceContext = context;
    ASSERT_EQ(host.Run({"move", "2000"}), 0) << host.err.str();
    const std::string note =
        "note: COM Port 1 \u2192 /dev/ttyS0, the default; choose yours with --device PATH, or for "
        "good with kavrel config port 1 /dev/serial/by-id/\u2026\n";
    if (said) {
      EXPECT_EQ(host.err.str(), note);
    } else {
      EXPECT_EQ(host.err.str(), "");
    }
  }
}

TEST(MoveCommandTest, InterruptDuringTheMoveHaltsBeforeExiting) {
  CliTestHost host;
  host.replies = AbsoluteController();
  host.replies[":GI#"] = "01#";  // never stops by itself
  host.onPause = [&host](int pauses) {
    if (pauses == 30) host.stopSignals.Request(SIGINT);
  };
  EXPECT_EQ(host.Run({"move", "30000"}), 128 + SIGINT);
  // FQ, then where it stopped, read from the controller; then the port
  // closes. The signals were armed afresh for that read, so the close sees no
  // interrupt and sends nothing more (as the program does on a real Ctrl-C).
  const std::vector<std::string> frames = host.Frames();
  ASSERT_GE(frames.size(), 2u);
  EXPECT_THAT(std::vector<std::string>(frames.end() - 2, frames.end()),
              ElementsAre(":FQ#", ":GP#"));
  EXPECT_TRUE(host.SerialClosedLast());
  EXPECT_THAT(host.err.str(), HasSubstr("interrupted: the focuser was halted at 20000\n"));
  EXPECT_FALSE(host.stopSignals.Armed());
}

TEST(MoveCommandTest, ErrorInATickHaltsAndIsReported) {
  CliTestHost host;
  host.replies = AbsoluteController();
  host.replies.erase(":GI#");  // the poll's reply never comes
  EXPECT_EQ(host.Run({"move", "30000"}), 1);
  EXPECT_EQ(host.Frames().back(), ":FQ#");
  EXPECT_THAT(host.err.str(), HasSubstr("error: "));
}

TEST(MoveCommandTest, TargetOutOfRangeIsTheDriversErrorWithExitOne) {
  CliTestHost host;
  host.replies = AbsoluteController();
  EXPECT_EQ(host.Run({"move", "40001"}), 1);
  EXPECT_EQ(host.err.str(),
            "error: The focuser move position is invalid (<0 or >MaxStep). (Kavrel Focuser Driver, "
            "0x80040503)\n");
  EXPECT_THAT(host.Frames(), ::testing::Not(Contains(":FG#")));
}

TEST(MoveCommandTest, TerminalGetsABarAndAPipeGetsAPlainLine) {
  for (bool terminal : {true, false}) {
    CliTestHost host;
    host.replies = TimedController();
    host.outIsTerminal = terminal;
    ASSERT_EQ(host.Run({"move", "300"}), 0);
    EXPECT_EQ(host.out.str().find('\r') != std::string::npos, terminal) << host.out.str();
    EXPECT_THAT(host.out.str(), HasSubstr("Moving 300 steps"));
  }
}

TEST(HaltCommandTest, SendsStopAndUnlinks) {
  CliTestHost host;
  host.replies = AbsoluteController();
  ASSERT_EQ(host.Run({"halt"}), 0) << host.err.str();
  EXPECT_EQ(host.Frames().back(), ":FQ#");
  EXPECT_TRUE(host.SerialClosedLast());
}

}  // namespace
}  // namespace kavrel::cli::testing
