// What status, move and halt do when the controller misbehaves: the frames it
// must still see (FQ wherever a motor may run), the exit status, and the
// cause on the line after the error. On the virtual clock: a receive that
// finds no terminator fails at once, as a timeout would.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <csignal>

#include "cli_test_host.h"
#include "errors/errors.h"

namespace kavrel::cli::testing {
namespace {

using kavrel::testing::ScriptedSerial;
using kavrel::testing::SerialOperation;

// Canned replies (assumptions of this test, in the protocol's reply forms): an
// absolute controller at 20000 whose motor, once started, keeps running.
std::map<std::string, std::string> RunningController() {
  return {{":GM#", "01#"}, {":GP#", "4E20#"}, {":GD#", "05#"}, {":GR#", "L#"}, {":GI#", "01#"}};
}

enum class Fault {
  kSilentFromStart,
  kSilentMidMove,  // nothing more once FG is sent
  kGarbage,        // GP answers bytes that are no number
  kNoTerminator,   // GM answers "01" and never "#"
  kVanishedMidMove,
  kInterruptedAtGm,
};

const char* Name(Fault fault) {
  switch (fault) {
    case Fault::kSilentFromStart:
      return "silent from the start";
    case Fault::kSilentMidMove:
      return "silent mid-move";
    case Fault::kGarbage:
      return "garbage";
    case Fault::kNoTerminator:
      return "no terminator";
    case Fault::kVanishedMidMove:
      return "vanished mid-move";
    case Fault::kInterruptedAtGm:
      return "interrupted waiting for GM";
  }
  return "";
}

DriverError Vanished() {
  return DriverError(errors::kSerialFailure, errors::kSerialSource,
                     "Serial port /dev/ttyUSB0 was disconnected (hang-up).");
}

void Arrange(CliTestHost& host, Fault fault) {
  host.replies = RunningController();
  switch (fault) {
    case Fault::kSilentFromStart:
      host.replies.clear();
      break;
    case Fault::kGarbage:
      host.replies[":GP#"] = std::string("\xff\x00ZZ#", 5);
      break;
    case Fault::kNoTerminator:
      host.replies[":GM#"] = "01";
      break;
    case Fault::kSilentMidMove:
    case Fault::kVanishedMidMove:
    case Fault::kInterruptedAtGm:
      host.arrangeSerial = [&host, fault, replies = host.replies](ScriptedSerial& serial) {
        serial.SetResponder([&host, &serial, fault, replies,
                             silent = false](const std::string& frame) mutable -> std::string {
          if (fault == Fault::kInterruptedAtGm && frame == ":GM#") {
            // What the signal does to the waiting receive of a real port.
            host.stopSignals.Request(SIGINT);
            serial.Fail(SerialOperation::Receive,
                        DriverError(errors::kInterrupted, errors::kSerialSource,
                                    "The wait for a reply was interrupted."),
                        true);
          }
          if (silent) return "";
          const auto found = replies.find(frame);
          if (frame == ":FG#") {
            silent = true;
            if (fault == Fault::kVanishedMidMove) {
              serial.Fail(SerialOperation::Receive, Vanished(), true);
              serial.Fail(SerialOperation::Transmit, Vanished(), true);
            }
          }
          return found == replies.end() ? "" : found->second;
        });
      };
      break;
  }
}

struct Row {
  Fault fault;
  std::vector<std::string> command;
  std::vector<std::string> frames;
  int exitStatus;
  std::string cause;  // a part of the line after the error; "" for none
};

const std::vector<std::string> kStatus{"status"};
const std::vector<std::string> kMove{"move", "30000"};
const std::vector<std::string> kHalt{"halt"};
const std::vector<std::string> kLinked{":GM#", ":GP#", ":GD#", ":GR#"};
std::vector<std::string> Then(std::vector<std::string> frames, std::vector<std::string> more) {
  frames.insert(frames.end(), more.begin(), more.end());
  return frames;
}
const std::vector<std::string> kMoveStarted = Then(kLinked, {":GP#", ":FS#", ":SN7530#", ":FG#"});
constexpr const char* kTimedOut = "Timed out waiting for \"#\" from the controller.";
constexpr const char* kGarbageCause =
    "The controller answered GP with \"\\xFF\\x00ZZ\", which is not a hexadecimal number.";
constexpr int kInterrupted = 128 + SIGINT;

TEST(ControllerFaults, EachCommandStopsTheMotorWhereItMayRunAndSaysWhy) {
  const Row rows[] = {
      {Fault::kSilentFromStart, kStatus, {":GM#"}, 1, kTimedOut},
      {Fault::kSilentFromStart, kMove, {":GM#"}, 1, kTimedOut},
      {Fault::kSilentFromStart, kHalt, {":FQ#", ":GM#"}, 1, kTimedOut},
      {Fault::kSilentMidMove, kStatus, Then(kLinked, {":GP#"}), 0, ""},
      {Fault::kSilentMidMove, kMove, Then(kMoveStarted, {":GI#", ":FQ#"}), 1, ""},
      {Fault::kSilentMidMove, kHalt, Then({":FQ#"}, Then(kLinked, {":FQ#"})), 0, ""},
      {Fault::kGarbage, kStatus, {":GM#", ":GP#"}, 1, kGarbageCause},
      {Fault::kGarbage, kMove, {":GM#", ":GP#"}, 1, kGarbageCause},
      {Fault::kGarbage, kHalt, {":FQ#", ":GM#", ":GP#"}, 1, kGarbageCause},
      {Fault::kNoTerminator, kStatus, {":GM#"}, 1, kTimedOut},
      {Fault::kNoTerminator, kMove, {":GM#"}, 1, kTimedOut},
      {Fault::kNoTerminator, kHalt, {":FQ#", ":GM#"}, 1, kTimedOut},
      {Fault::kVanishedMidMove, kStatus, Then(kLinked, {":GP#"}), 0, ""},
      // The FQ is tried; the port is gone.
      {Fault::kVanishedMidMove, kMove, Then(kMoveStarted, {":GI#", ":FQ#"}), 1, ""},
      {Fault::kVanishedMidMove, kHalt, Then({":FQ#"}, Then(kLinked, {":FQ#"})), 0, ""},
      {Fault::kInterruptedAtGm, kStatus, {":GM#", ":FQ#"}, kInterrupted, ""},
      {Fault::kInterruptedAtGm, kMove, {":GM#", ":FQ#"}, kInterrupted, ""},
      {Fault::kInterruptedAtGm, kHalt, {":FQ#", ":GM#", ":FQ#"}, kInterrupted, ""},
  };
  for (const Row& row : rows) {
    const std::string name = std::string(Name(row.fault)) + ", " + row.command.front();
    CliTestHost host;
    Arrange(host, row.fault);
    EXPECT_EQ(host.Run(row.command), row.exitStatus) << name << "\n" << host.err.str();
    EXPECT_EQ(host.Frames(), row.frames) << name;
    EXPECT_TRUE(host.SerialClosedLast() || row.fault == Fault::kVanishedMidMove) << name;
    EXPECT_FALSE(host.stopSignals.Armed()) << name;
    if (!row.cause.empty()) {
      EXPECT_THAT(host.err.str(), ::testing::HasSubstr(")\ncause: " + row.cause + "\n")) << name;
    }
    // Only what was sent is claimed: nothing has confirmed the stop.
    if (row.exitStatus == kInterrupted) {
      EXPECT_THAT(host.err.str(),
                  ::testing::HasSubstr("interrupted: FQ (stop) was sent to the controller, which "
                                       "had not answered, so the stop is not confirmed"))
          << name;
    }
    // A halt whose link failed says that its early FQ went out unconfirmed.
    if (row.command == kHalt && row.exitStatus == 1) {
      EXPECT_THAT(host.err.str(),
                  ::testing::HasSubstr("note: FQ (stop) was sent as soon as the port opened, but "
                                       "the link then failed, so the stop could not be confirmed."))
          << name;
    }
  }
}

}  // namespace
}  // namespace kavrel::cli::testing
