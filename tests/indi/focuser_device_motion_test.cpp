// A move next to an abort, as hostile or unlucky clients send them: in one
// packet or two, either order, behind a flood of aborts, on an absolute and
// on a timed controller. Every client must hear the truth of the motor (no
// Idle or Ok while it still runs, an abort never lost), and the wire must
// carry the halt where the order of the requests puts it.
#include <gtest/gtest.h>

#include <algorithm>

#include "indi_harness.h"

namespace kavrel::indi::testing {
namespace {

using Lines = std::vector<std::string>;

ControllerConfig Timed() {
  ControllerConfig config;
  config.mode = ControllerMode::kTimed;
  return config;
}

std::string Repeated(const std::string& text, int times) {
  std::string repeated;
  for (int index = 0; index < times; ++index) repeated += text;
  return repeated;
}

const std::string kMove = NumberRequest("ABS_FOCUS_POSITION", "FOCUS_ABSOLUTE_POSITION", "20100");
const std::string kTimedMove = NumberRequest("FOCUS_TIMER", "FOCUS_TIMER_VALUE", "500");

const std::string kAbortBusy = "setSwitchVector FOCUS_ABORT_MOTION Busy ABORT=On | Halting";
const std::string kMoveBusy =
    "setNumberVector ABS_FOCUS_POSITION Busy FOCUS_ABSOLUTE_POSITION=20000 | Moving to 20100";
const Lines kMoveRuns = {
    "setNumberVector ABS_FOCUS_POSITION Busy FOCUS_ABSOLUTE_POSITION=20100",
    "setNumberVector ABS_FOCUS_POSITION Ok FOCUS_ABSOLUTE_POSITION=20100 | At 20100"};
const std::string kHalted =
    "setSwitchVector FOCUS_ABORT_MOTION Ok ABORT=Off | Halted at position 20000.";
const Lines kMoveNeverStarted = {
    "setNumberVector ABS_FOCUS_POSITION Idle FOCUS_ABSOLUTE_POSITION=20000 | Move aborted at "
    "position 20000.",
    "setSwitchVector FOCUS_ABORT_MOTION Ok ABORT=Off | Move aborted at position 20000."};
// The move's own frames: the position read, speed, target, go, and its polls.
const Lines kMoveFrames = {":GP#", ":FS#", ":SN4E84#", ":FG#", ":GI#", ":GP#", ":GI#", ":GP#"};
const Lines kAbortFrames = {":FQ#", ":GP#"};

const std::string kTimedBusy =
    "setNumberVector FOCUS_TIMER Busy FOCUS_TIMER_VALUE=500 | Running 500 ms outward";
const std::string kTimedOk =
    "setNumberVector FOCUS_TIMER Ok FOCUS_TIMER_VALUE=500 | Ran 500 ms outward";
const std::string kTimedAbortOk = "setSwitchVector FOCUS_ABORT_MOTION Ok ABORT=Off | Halted.";

Lines Concat(std::initializer_list<Lines> parts) {
  Lines all;
  for (const Lines& part : parts) all.insert(all.end(), part.begin(), part.end());
  return all;
}

Lines Times(const Lines& lines, int times) {
  Lines all;
  for (int index = 0; index < times; ++index) all.insert(all.end(), lines.begin(), lines.end());
  return all;
}

struct Seam {
  std::string name;
  ControllerConfig controller;
  // Sent by client 1 in turn, `gap` apart; a packet may carry several
  // messages.
  std::vector<std::string> packets;
  std::chrono::milliseconds gap = 0ms;
  // What both clients hear, in order, and what the controller is sent.
  Lines heard;
  Lines frames;
  int32_t finalPosition = 20000;
};

std::vector<Seam> Seams() {
  const std::string abort = AbortRequest();
  const std::string outward = SwitchRequest("FOCUS_MOTION", "FOCUS_OUTWARD");
  const std::string outwardOk = "setSwitchVector FOCUS_MOTION Ok FOCUS_INWARD=Off FOCUS_OUTWARD=On";
  return {
      // The move came after the abort: it runs, with its own Busy and Ok.
      {"AbortThenMoveInOnePacket",
       {},
       {abort + kMove},
       0ms,
       Concat({{kAbortBusy, kMoveBusy, kHalted}, kMoveRuns}),
       Concat({kAbortFrames, kMoveFrames}),
       20100},
      {"AbortThenMoveInTwoPackets",
       {},
       {abort, kMove},
       50ms,
       Concat({{kAbortBusy, kHalted, kMoveBusy}, kMoveRuns}),
       Concat({kAbortFrames, kMoveFrames}),
       20100},
      {"AbortThenMoveBehindAFloodOfAborts",
       {},
       {Repeated(abort, 100) + kMove},
       0ms,
       Concat({Times({kAbortBusy}, 100), {kMoveBusy}, Times({kHalted}, 100), kMoveRuns}),
       Concat({Times(kAbortFrames, 100), kMoveFrames}),
       20100},
      // The abort came after the move: the move, overtaken in the queue,
      // never starts; nothing but the halt reaches the controller.
      {"MoveThenAbortInOnePacket",
       {},
       {kMove + abort},
       0ms,
       Concat({{kMoveBusy, kAbortBusy}, kMoveNeverStarted}),
       kAbortFrames},
      {"MoveThenAFloodOfAborts",
       {},
       {kMove + Repeated(abort, 100)},
       0ms,
       Concat({{kMoveBusy},
               Times({kAbortBusy}, 100),
               kMoveNeverStarted,
               Times({"setSwitchVector FOCUS_ABORT_MOTION Ok ABORT=Off | Halted at position "
                      "20000."},
                     99)}),
       Times(kAbortFrames, 100)},
      // The move under way when the abort comes: halted where it is.
      {"MoveThenAbortInTwoPackets",
       {},
       {kMove, abort},
       50ms,
       {kMoveBusy, kAbortBusy,
        "setNumberVector ABS_FOCUS_POSITION Idle FOCUS_ABSOLUTE_POSITION=20010 | Move aborted at "
        "position 20010.",
        "setSwitchVector FOCUS_ABORT_MOTION Ok ABORT=Off | Move aborted at position 20010."},
       {":GP#", ":FS#", ":SN4E84#", ":FG#", ":FQ#", ":GP#"},
       20010},
      {"TimedAbortThenMoveInOnePacket",
       Timed(),
       {outward + abort + kTimedMove},
       0ms,
       {outwardOk, kAbortBusy, kTimedBusy, kTimedAbortOk, kTimedOk},
       {":FQ#", ":FS#", ":F+#", ":FQ#"}},
      {"TimedAbortThenMoveInTwoPackets",
       Timed(),
       {outward + abort, kTimedMove},
       50ms,
       {outwardOk, kAbortBusy, kTimedAbortOk, kTimedBusy, kTimedOk},
       {":FQ#", ":FS#", ":F+#", ":FQ#"}},
      {"TimedMoveThenAbortInOnePacket",
       Timed(),
       {outward + kTimedMove + abort},
       0ms,
       {outwardOk, kTimedBusy, kAbortBusy,
        "setNumberVector FOCUS_TIMER Idle FOCUS_TIMER_VALUE=500 | Move aborted.",
        "setSwitchVector FOCUS_ABORT_MOTION Ok ABORT=Off | Move aborted."},
       {":FQ#"}},
      {"TimedMoveThenAbortInTwoPackets",
       Timed(),
       {outward + kTimedMove, abort},
       50ms,
       {outwardOk, kTimedBusy, kAbortBusy,
        "setNumberVector FOCUS_TIMER Idle FOCUS_TIMER_VALUE=500 | Move aborted.",
        "setSwitchVector FOCUS_ABORT_MOTION Ok ABORT=Off | Move aborted."},
       {":FS#", ":F+#", ":FQ#"}},
  };
}

class MoveNextToAbort : public ::testing::TestWithParam<Seam> {};

TEST_P(MoveNextToAbort, EveryClientHearsTheMotorsTruthAndTheHaltIsWhereTheOrderPutsIt) {
  const Seam& seam = GetParam();
  IndiHarness rig(seam.controller);
  rig.Open(1);
  rig.Open(2);
  rig.Connect(1);
  rig.Received(1);
  rig.Received(2);
  for (size_t index = 0; index < seam.packets.size(); ++index) {
    if (index > 0) rig.Advance(seam.gap);
    rig.Send(1, seam.packets[index]);
  }
  rig.RunUntilIdle();
  rig.Advance(5000ms);
  EXPECT_EQ(rig.Summaries(1), seam.heard);
  EXPECT_EQ(rig.Summaries(2), seam.heard);
  EXPECT_EQ(rig.Frames(), seam.frames);
  EXPECT_FALSE(rig.Driver().IsMoving());
  if (seam.controller.mode != ControllerMode::kTimed) {
    EXPECT_EQ(rig.model.Position(), seam.finalPosition);
  }
}

INSTANTIATE_TEST_SUITE_P(Table, MoveNextToAbort, ::testing::ValuesIn(Seams()),
                         [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace kavrel::indi::testing
