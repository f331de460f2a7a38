// INDI conversations with the device over the controller model on the
// virtual clock: what clients send, what each of them hears, and what goes
// on the wire to the controller.
#include "indi/focuser_device.h"

#include <gtest/gtest.h>

#include "indi_harness.h"

namespace kavrel::indi::testing {
namespace {

using Lines = std::vector<std::string>;

struct Step {
  ClientId client = 1;
  std::string send = {};
  // After sending: advance this long, or (when nullopt) until the motion
  // has ended and the device has said so.
  std::optional<std::chrono::milliseconds> advance = 0ms;
  // Before sending: the controller stops hearing and answering.
  bool unplug = false;
};

// A row names only what differs from these defaults.
struct Conversation {
  std::string name;
  ControllerConfig controller = {};
  bool connected = true;  // client 1 connects first; what that says is not checked
  std::vector<Step> steps = {};
  // What client 1 hears, and client 2 where that differs: unset, client 2
  // hears what client 1 does (a refusal goes to its sender alone).
  Lines heardBy1 = {};
  std::optional<Lines> heardBy2 = std::nullopt;
  Lines frames = {};
  // The controller hears nothing and answers nothing.
  bool unplugged = false;
};

ControllerConfig Timed() {
  ControllerConfig config;
  config.mode = ControllerMode::kTimed;
  return config;
}

ControllerConfig At(int32_t position) {
  ControllerConfig config;
  config.startPosition = position;
  return config;
}

constexpr std::nullopt_t kUntilIdle = std::nullopt;
const Lines kNothing;

const Lines kAlwaysDefined = {
    "defSwitchVector CONNECTION Idle CONNECT=Off DISCONNECT=On",
    "defTextVector DRIVER_INFO Idle DRIVER_NAME=Kavrel DRIVER_EXEC=indi_kavrel_focus "
    "DRIVER_VERSION=1.0.0 DRIVER_INTERFACE=8",
    "defTextVector DEVICE_PORT Ok PORT=/dev/ttyS0",
    "defSwitchVector CONFIG_PROCESS Idle CONFIG_LOAD=Off CONFIG_SAVE=Off CONFIG_DEFAULT=Off "
    "CONFIG_PURGE=Off",
    "defSwitchVector DEBUG Ok DEBUG_ENABLE=Off DEBUG_DISABLE=On",
    "defNumberVector POLLING_PERIOD Ok PERIOD_MS=500",
};

const Lines kAbsoluteLink = {
    "setSwitchVector CONNECTION Busy CONNECT=Off DISCONNECT=On | Connecting",
    "setSwitchVector CONNECTION Ok CONNECT=On DISCONNECT=Off | Connected to an absolute "
    "controller at position 20000",
    "defNumberVector ABS_FOCUS_POSITION Ok FOCUS_ABSOLUTE_POSITION=20000",
    "defNumberVector REL_FOCUS_POSITION Idle FOCUS_RELATIVE_POSITION=0",
    "defNumberVector FOCUS_MAX Ok FOCUS_MAX_VALUE=40000",
    "defSwitchVector FOCUS_MOTION Ok FOCUS_INWARD=On FOCUS_OUTWARD=Off",
    "defSwitchVector FOCUS_ABORT_MOTION Idle ABORT=Off",
    "defNumberVector Presets Ok PRESET_1=0 PRESET_2=0 PRESET_3=0",
    "defSwitchVector Goto Idle PRESET_1=Off PRESET_2=Off PRESET_3=Off",
};

const Lines kTimedLink = {
    "setSwitchVector CONNECTION Busy CONNECT=Off DISCONNECT=On | Connecting",
    "setSwitchVector CONNECTION Ok CONNECT=On DISCONNECT=Off | Connected to a timed controller "
    "(no position)",
    "defNumberVector FOCUS_TIMER Idle FOCUS_TIMER_VALUE=0",
    "defNumberVector REL_FOCUS_POSITION Idle FOCUS_RELATIVE_POSITION=0",
    "defSwitchVector FOCUS_MOTION Ok FOCUS_INWARD=On FOCUS_OUTWARD=Off",
    "defSwitchVector FOCUS_ABORT_MOTION Idle ABORT=Off",
};

const std::string kFailedLink =
    "setSwitchVector CONNECTION Alert CONNECT=Off DISCONNECT=On | Connect failed: The focuser "
    "is not connected to the specified COM port. (Kavrel Focuser Driver, 0x80040501); cause: "
    "Timed out after 10 s waiting for \"#\" from the simulated controller on COM1.";

const std::string kSilence =
    "Timed out after 10 s waiting for \"#\" from the simulated controller on COM1. "
    "(Kavrel Serial, 0x80040601)";

const Lines kLongMoveHeard = {
    "setNumberVector ABS_FOCUS_POSITION Busy FOCUS_ABSOLUTE_POSITION=20000 | Moving to 19400",
    "setNumberVector ABS_FOCUS_POSITION Busy FOCUS_ABSOLUTE_POSITION=19900",
    "setNumberVector ABS_FOCUS_POSITION Busy FOCUS_ABSOLUTE_POSITION=19800",
    "setNumberVector ABS_FOCUS_POSITION Busy FOCUS_ABSOLUTE_POSITION=19700",
    "setNumberVector ABS_FOCUS_POSITION Busy FOCUS_ABSOLUTE_POSITION=19600",
    "setNumberVector ABS_FOCUS_POSITION Busy FOCUS_ABSOLUTE_POSITION=19500",
    "setNumberVector ABS_FOCUS_POSITION Busy FOCUS_ABSOLUTE_POSITION=19400",
    "setNumberVector ABS_FOCUS_POSITION Ok FOCUS_ABSOLUTE_POSITION=19400 | At 19400"};

const std::string kOutward = SwitchRequest("FOCUS_MOTION", "FOCUS_OUTWARD");
const std::string kOutwardOk = "setSwitchVector FOCUS_MOTION Ok FOCUS_INWARD=Off FOCUS_OUTWARD=On";

const Lines kUnlinked = {
    "delProperty ABS_FOCUS_POSITION",
    "delProperty REL_FOCUS_POSITION",
    "delProperty FOCUS_MAX",
    "delProperty FOCUS_MOTION",
    "delProperty FOCUS_ABORT_MOTION",
    "delProperty Presets",
    "delProperty Goto",
    "setSwitchVector CONNECTION Idle CONNECT=Off DISCONNECT=On | Disconnected"};

Lines Joined(std::initializer_list<Lines> parts) {
  Lines all;
  for (const Lines& part : parts) all.insert(all.end(), part.begin(), part.end());
  return all;
}

const Lines kRelink = Joined(
    {{"setSwitchVector CONNECTION Busy CONNECT=On DISCONNECT=Off | Disconnecting",
      "setSwitchVector CONNECTION Busy CONNECT=On DISCONNECT=Off | Disconnecting; connecting "
      "again afterwards, as asked"},
     kUnlinked,
     kAbsoluteLink});

const Lines kLinkThenUnlink =
    Joined({{kAbsoluteLink[0],
             "setSwitchVector CONNECTION Busy CONNECT=Off DISCONNECT=On | Disconnecting"},
            Lines(kAbsoluteLink.begin() + 1, kAbsoluteLink.end()),
            kUnlinked});

std::vector<Conversation> Conversations() {
  return {
      {.name = "GetPropertiesAnswersOnlyTheAsker",
       .connected = false,
       .steps = {{1, "<getProperties version='1.7'/>"}},
       .heardBy1 = kAlwaysDefined,
       .heardBy2 = kNothing},
      {.name = "GetPropertiesForAnotherDeviceOrOneProperty",
       .connected = false,
       .steps = {{1, "<getProperties version='1.7' device='Other'/>"},
                 {1, "<getProperties version=\"1.7\" device=\"Kavrel\" name=\"DRIVER_INFO\"/>"}},
       .heardBy1 = {kAlwaysDefined[1]},
       .heardBy2 = kNothing},
      {.name = "ConnectToAnAbsoluteControllerDefinesItsProperties",
       .connected = false,
       .steps = {{2, ConnectRequest()}},
       .heardBy1 = kAbsoluteLink,
       .frames = {":GM#", ":GP#", ":GD#", ":GR#", ":GP#"}},
      {.name = "ConnectToATimedControllerOffersTimerAndStepsButNoPosition",
       .controller = Timed(),
       .connected = false,
       .steps = {{1, ConnectRequest()}},
       .heardBy1 = kTimedLink,
       .frames = {":GM#", ":GD#", ":GR#"}},
      {.name = "AFailedLinkAlertsWithTheDriversErrorAndDefinesNothing",
       .connected = false,
       .steps = {{1, ConnectRequest()}},
       .heardBy1 = {"setSwitchVector CONNECTION Busy CONNECT=Off DISCONNECT=On | Connecting",
                    kFailedLink},
       .frames = {":GM#"},
       .unplugged = true},
      {.name = "ThePortIsChosenThroughThePortTableWhileDisconnected",
       .connected = false,
       .steps = {{1,
                  "<newTextVector device='Kavrel' name='DEVICE_PORT'><oneText "
                  "name='PORT'>/dev/ttyUSB0</oneText></newTextVector>"}},
       .heardBy1 = {"setTextVector DEVICE_PORT Busy PORT=/dev/ttyS0",
                    "setTextVector DEVICE_PORT Ok PORT=/dev/ttyUSB0 | Device: /dev/ttyUSB0, the "
                    "port table's entry for COM Port 1"}},
      {.name = "ThePortStaysWhileConnected",
       .steps = {{1,
                  "<newTextVector device='Kavrel' name='DEVICE_PORT'><oneText "
                  "name='PORT'>/dev/ttyUSB0</oneText></newTextVector>"}},
       .heardBy1 = {"setTextVector DEVICE_PORT Alert PORT=/dev/ttyS0 | Refused: You cannot change "
                    "the driver's configuration while it is connected. Disconnect first to choose "
                    "another device."},
       .heardBy2 = kNothing},
      {.name = "AbsoluteMoveIsBusyAtOnceThenOkOnceAtTheControllersPosition",
       .steps = {{1, NumberRequest("ABS_FOCUS_POSITION", "FOCUS_ABSOLUTE_POSITION", "20100"),
                  kUntilIdle}},
       .heardBy1 =
           {"setNumberVector ABS_FOCUS_POSITION Busy FOCUS_ABSOLUTE_POSITION=20000 | Moving to "
            "20100",
            "setNumberVector ABS_FOCUS_POSITION Busy FOCUS_ABSOLUTE_POSITION=20100",
            "setNumberVector ABS_FOCUS_POSITION Ok FOCUS_ABSOLUTE_POSITION=20100 | At 20100"},
       // A GP after each GI that finds the motor running, and the one after
       // the stop.
       .frames = {":GP#", ":FS#", ":SN4E84#", ":FG#", ":GI#", ":GP#", ":GI#", ":GP#"}},
      {.name = "ALongerMoveSendsEachPositionReadOnTheWayAsBusy",
       .steps = {{1, NumberRequest("ABS_FOCUS_POSITION", "FOCUS_ABSOLUTE_POSITION", "19400"),
                  kUntilIdle}},
       // 200 steps a second, polled every 500 ms: each poll's position.
       .heardBy1 = kLongMoveHeard,
       .frames = {":GP#", ":FS#", ":SN4BC8#", ":FG#", ":GI#", ":GP#", ":GI#", ":GP#", ":GI#",
                  ":GP#", ":GI#", ":GP#", ":GI#", ":GP#", ":GI#", ":GP#", ":GI#", ":GP#"}},
      {.name = "TargetBeyondMaxStepIsRefusedWithNothingSent",
       .steps = {{1, NumberRequest("ABS_FOCUS_POSITION", "FOCUS_ABSOLUTE_POSITION", "40001"),
                  kUntilIdle},
                 {1, NumberRequest("ABS_FOCUS_POSITION", "FOCUS_ABSOLUTE_POSITION", "-1"),
                  kUntilIdle}},
       // The sender alone hears a refusal: nothing changed for the others.
       .heardBy1 = {"setNumberVector ABS_FOCUS_POSITION Alert FOCUS_ABSOLUTE_POSITION=20000 | "
                    "Refused: Target 40001 is outside 0 to 40000 (Max Step); nothing was sent.",
                    "setNumberVector ABS_FOCUS_POSITION Alert FOCUS_ABSOLUTE_POSITION=20000 | "
                    "Refused: Target -1 is outside 0 to 40000 (Max Step); nothing was sent."},
       .heardBy2 = kNothing},
      // Every client that shows the position's and the presets' bounds
      // hears them move with Max Step; the controller hears nothing.
      {.name = "MaxStepSetWhileConnectedMovesTheBoundsOfPositionAndPresets",
       .steps = {{2, NumberRequest("FOCUS_MAX", "FOCUS_MAX_VALUE", "30000")}},
       .heardBy1 =
           {"setNumberVector FOCUS_MAX Busy FOCUS_MAX_VALUE=40000",
            "setNumberVector ABS_FOCUS_POSITION Ok FOCUS_ABSOLUTE_POSITION=20000 (0 to 30000)",
            "setNumberVector Presets Ok PRESET_1=0 (0 to 30000) PRESET_2=0 (0 to 30000) PRESET_3=0 "
            "(0 to 30000)",
            "setNumberVector FOCUS_MAX Ok FOCUS_MAX_VALUE=30000 | Applied: the next move uses it; "
            "stored in the profile."}},
      {.name = "RelativeMoveOutwardAlsoUpdatesTheAbsolutePosition",
       .steps = {{1, kOutward},
                 {1, NumberRequest("REL_FOCUS_POSITION", "FOCUS_RELATIVE_POSITION", "100"),
                  kUntilIdle}},
       .heardBy1 =
           {kOutwardOk,
            "setNumberVector REL_FOCUS_POSITION Busy FOCUS_RELATIVE_POSITION=100 | Moving 100 "
            "steps outward",
            "setNumberVector ABS_FOCUS_POSITION Busy FOCUS_ABSOLUTE_POSITION=20000 | Moving 100 "
            "steps outward",
            "setNumberVector ABS_FOCUS_POSITION Busy FOCUS_ABSOLUTE_POSITION=20100",
            "setNumberVector REL_FOCUS_POSITION Ok FOCUS_RELATIVE_POSITION=100 | At 20100",
            "setNumberVector ABS_FOCUS_POSITION Ok FOCUS_ABSOLUTE_POSITION=20100 | At 20100"},
       .frames = {":GP#", ":GP#", ":FS#", ":SN4E84#", ":FG#", ":GI#", ":GP#", ":GI#", ":GP#"}},
      {.name = "RelativeMoveInwardPastZeroFailsWithTheDriversError",
       .controller = At(50),
       .steps = {{1, NumberRequest("REL_FOCUS_POSITION", "FOCUS_RELATIVE_POSITION", "100"),
                  kUntilIdle}},
       .heardBy1 = {"setNumberVector REL_FOCUS_POSITION Busy FOCUS_RELATIVE_POSITION=100 | Moving "
                    "100 steps inward",
                    "setNumberVector ABS_FOCUS_POSITION Busy FOCUS_ABSOLUTE_POSITION=50 | Moving "
                    "100 steps inward",
                    "setNumberVector REL_FOCUS_POSITION Alert FOCUS_RELATIVE_POSITION=100 | The "
                    "move failed: The focuser move position is invalid (<0 or >MaxStep). (Kavrel "
                    "Focuser Driver, 0x80040503)",
                    "setNumberVector ABS_FOCUS_POSITION Alert FOCUS_ABSOLUTE_POSITION=50 | The "
                    "move failed: The focuser move position is invalid (<0 or >MaxStep). (Kavrel "
                    "Focuser Driver, 0x80040503)"},
       .frames = {":GP#"}},
      {.name = "RelativeMoveBeyondMaxIncrementIsRefusedWithNothingSent",
       .steps = {{1, NumberRequest("REL_FOCUS_POSITION", "FOCUS_RELATIVE_POSITION", "10001")}},
       .heardBy1 = {"setNumberVector REL_FOCUS_POSITION Alert FOCUS_RELATIVE_POSITION=0 | Refused: "
                    "A relative move of 10001 steps is outside 0 to 10000 (Max Increment; "
                    "FOCUS_MOTION gives the direction); nothing was sent."},
       .heardBy2 = kNothing},
      {.name = "ZeroLengthMoveStillGoesBusyThenOk",
       .steps = {{1, NumberRequest("ABS_FOCUS_POSITION", "FOCUS_ABSOLUTE_POSITION", "20000"),
                  kUntilIdle}},
       .heardBy1 =
           {"setNumberVector ABS_FOCUS_POSITION Busy FOCUS_ABSOLUTE_POSITION=20000 | Moving to "
            "20000",
            "setNumberVector ABS_FOCUS_POSITION Ok FOCUS_ABSOLUTE_POSITION=20000 | At 20000"},
       .frames = {":GP#", ":GP#"}},
      {.name = "AbortMidMoveHaltsAtOnceAndEndsTheMoveIdleAtTheReadPosition",
       .steps = {{1, NumberRequest("ABS_FOCUS_POSITION", "FOCUS_ABSOLUTE_POSITION", "30000"),
                  1200ms},
                 {2, AbortRequest(), kUntilIdle},
                 {1, "", 5000ms}},
       .heardBy1 =
           {"setNumberVector ABS_FOCUS_POSITION Busy FOCUS_ABSOLUTE_POSITION=20000 | Moving to "
            "30000",
            "setNumberVector ABS_FOCUS_POSITION Busy FOCUS_ABSOLUTE_POSITION=20100",
            "setNumberVector ABS_FOCUS_POSITION Busy FOCUS_ABSOLUTE_POSITION=20200",
            "setSwitchVector FOCUS_ABORT_MOTION Busy ABORT=On | Halting",
            "setNumberVector ABS_FOCUS_POSITION Idle FOCUS_ABSOLUTE_POSITION=20240 | Move aborted "
            "at position 20240.",
            "setSwitchVector FOCUS_ABORT_MOTION Ok ABORT=Off | Move aborted at position 20240."},
       // Nothing after the abort's own read: the watch has no one to tell.
       .frames = {":GP#", ":FS#", ":SN7530#", ":FG#", ":GI#", ":GP#", ":GI#", ":GP#", ":FQ#",
                  ":GP#"}},
      {.name = "AControllerThatFallsSilentMidMoveEndsItInAlertOnce",
       .steps = {{1, NumberRequest("ABS_FOCUS_POSITION", "FOCUS_ABSOLUTE_POSITION", "30000"),
                  600ms},
                 {.advance = 1000ms, .unplug = true}},
       .heardBy1 = {"setNumberVector ABS_FOCUS_POSITION Busy FOCUS_ABSOLUTE_POSITION=20000 | "
                    "Moving to 30000",
                    "setNumberVector ABS_FOCUS_POSITION Busy FOCUS_ABSOLUTE_POSITION=20100",
                    "setNumberVector ABS_FOCUS_POSITION Alert FOCUS_ABSOLUTE_POSITION=20100 | The "
                    "move failed on the way: " +
                        kSilence},
       // The polls at 500 ms (answered), 1000 and 1500 ms (not): the driver
       // goes on polling, and the second silence ends nothing a second time.
       .frames = {":GP#", ":FS#", ":SN7530#", ":FG#", ":GI#", ":GP#", ":GI#", ":GI#"}},
      {.name = "SecondMoveWhileOneRunsIsRefusedAndTheFirstEndsOnce",
       .steps = {{1, NumberRequest("ABS_FOCUS_POSITION", "FOCUS_ABSOLUTE_POSITION", "20100"),
                  100ms},
                 {2, NumberRequest("ABS_FOCUS_POSITION", "FOCUS_ABSOLUTE_POSITION", "25000"),
                  kUntilIdle}},
       // The running move's property stays Busy for the one refused.
       .heardBy1 =
           {"setNumberVector ABS_FOCUS_POSITION Busy FOCUS_ABSOLUTE_POSITION=20000 | Moving to "
            "20100",
            "setNumberVector ABS_FOCUS_POSITION Busy FOCUS_ABSOLUTE_POSITION=20100",
            "setNumberVector ABS_FOCUS_POSITION Ok FOCUS_ABSOLUTE_POSITION=20100 | At 20100"},
       .heardBy2 =
           Lines{"setNumberVector ABS_FOCUS_POSITION Busy FOCUS_ABSOLUTE_POSITION=20000 | Moving "
                 "to 20100",
                 "setNumberVector ABS_FOCUS_POSITION Busy FOCUS_ABSOLUTE_POSITION=20000 | Refused: "
                 "A move is in progress (Moving to 20100): wait for it to end, or abort it first; "
                 "nothing was sent.",
                 "setNumberVector ABS_FOCUS_POSITION Busy FOCUS_ABSOLUTE_POSITION=20100",
                 "setNumberVector ABS_FOCUS_POSITION Ok FOCUS_ABSOLUTE_POSITION=20100 | At 20100"},
       .frames = {":GP#", ":FS#", ":SN4E84#", ":FG#", ":GI#", ":GP#", ":GI#", ":GP#"}},
      {.name = "TimedMoveRunsItsMillisecondsOutward",
       .controller = Timed(),
       .steps = {{1, kOutward},
                 {1, NumberRequest("FOCUS_TIMER", "FOCUS_TIMER_VALUE", "500"), kUntilIdle}},
       .heardBy1 =
           {kOutwardOk,
            "setNumberVector FOCUS_TIMER Busy FOCUS_TIMER_VALUE=500 | Running 500 ms outward",
            "setNumberVector FOCUS_TIMER Ok FOCUS_TIMER_VALUE=500 | Ran 500 ms outward"},
       .frames = {":FS#", ":F+#", ":FQ#"}},
      {.name = "TimedRelativeMoveRunsInwardByDefault",
       .controller = Timed(),
       .steps = {{1, NumberRequest("REL_FOCUS_POSITION", "FOCUS_RELATIVE_POSITION", "250"),
                  kUntilIdle}},
       .heardBy1 = {"setNumberVector REL_FOCUS_POSITION Busy FOCUS_RELATIVE_POSITION=250 | Moving "
                    "250 steps inward",
                    "setNumberVector REL_FOCUS_POSITION Ok FOCUS_RELATIVE_POSITION=250 | Moved 250 "
                    "steps inward"},
       .frames = {":FS#", ":F-#", ":FQ#"}},
      {.name = "DirectionAloneNeverStartsMotion",
       .steps = {{1, kOutward, 2000ms}},
       .heardBy1 = {kOutwardOk}},
      {.name = "DisconnectDeletesWhatTheLinkDefinedAndAConnectDefinesItAgain",
       .steps = {{1, DisconnectRequest()}, {2, ConnectRequest()}},
       .heardBy1 =
           Lines{"setSwitchVector CONNECTION Busy CONNECT=On DISCONNECT=Off | Disconnecting",
                 "delProperty ABS_FOCUS_POSITION", "delProperty REL_FOCUS_POSITION",
                 "delProperty FOCUS_MAX", "delProperty FOCUS_MOTION",
                 "delProperty FOCUS_ABORT_MOTION", "delProperty Presets", "delProperty Goto",
                 "setSwitchVector CONNECTION Idle CONNECT=Off DISCONNECT=On | Disconnected",
                 kAbsoluteLink[0], kAbsoluteLink[1], kAbsoluteLink[2], kAbsoluteLink[3],
                 kAbsoluteLink[4], kAbsoluteLink[5], kAbsoluteLink[6], kAbsoluteLink[7],
                 kAbsoluteLink[8]},
       .frames = {":GM#", ":GP#", ":GD#", ":GR#", ":GP#"}},
      // The connect is carried out once the unlink is done.
      {.name = "DisconnectThenConnectInOnePacketEndsConnected",
       .steps = {{1, DisconnectRequest() + ConnectRequest()}},
       .heardBy1 = kRelink,
       .frames = {":GM#", ":GP#", ":GD#", ":GR#", ":GP#"}},
      {.name = "AMoveWhileDisconnectingIsRefusedToItsSender",
       .steps = {{1, DisconnectRequest() +
                         NumberRequest("ABS_FOCUS_POSITION", "FOCUS_ABSOLUTE_POSITION", "20100")}},
       .heardBy1 =
           Joined({{"setSwitchVector CONNECTION Busy CONNECT=On DISCONNECT=Off | Disconnecting",
                    "setNumberVector ABS_FOCUS_POSITION Alert FOCUS_ABSOLUTE_POSITION=20000 | "
                    "Refused: The focuser is disconnecting; nothing was sent."},
                   kUnlinked}),
       .heardBy2 =
           Joined({{"setSwitchVector CONNECTION Busy CONNECT=On DISCONNECT=Off | Disconnecting"},
                   kUnlinked})},
      {.name = "ConnectThenDisconnectInOnePacketEndsDisconnected",
       .connected = false,
       .steps = {{1, ConnectRequest() + DisconnectRequest()}},
       .heardBy1 = kLinkThenUnlink,
       .frames = {":GM#", ":GP#", ":GD#", ":GR#", ":GP#"}},
      {.name = "DisconnectMidMoveHaltsTheMotorFirst",
       .steps = {{1, NumberRequest("ABS_FOCUS_POSITION", "FOCUS_ABSOLUTE_POSITION", "30000"),
                  600ms},
                 {1, DisconnectRequest(), 3000ms}},
       .heardBy1 = {"setNumberVector ABS_FOCUS_POSITION Busy FOCUS_ABSOLUTE_POSITION=20000 | "
                    "Moving to 30000",
                    "setNumberVector ABS_FOCUS_POSITION Busy FOCUS_ABSOLUTE_POSITION=20100",
                    "setSwitchVector CONNECTION Busy CONNECT=On DISCONNECT=Off | Disconnecting",
                    "delProperty ABS_FOCUS_POSITION", "delProperty REL_FOCUS_POSITION",
                    "delProperty FOCUS_MAX", "delProperty FOCUS_MOTION",
                    "delProperty FOCUS_ABORT_MOTION", "delProperty Presets", "delProperty Goto",
                    "setSwitchVector CONNECTION Idle CONNECT=Off DISCONNECT=On | Disconnected"},
       .frames = {":GP#", ":FS#", ":SN7530#", ":FG#", ":GI#", ":GP#", ":FQ#"}},
  };
}

class IndiConversation : public ::testing::TestWithParam<Conversation> {};

TEST_P(IndiConversation, EachClientHearsWhatItShouldAndTheWireCarriesWhatItShould) {
  const Conversation& conversation = GetParam();
  IndiHarness rig(conversation.controller);
  rig.Open(1);
  rig.Open(2);
  rig.port->Unplug(conversation.unplugged);
  if (conversation.connected) {
    rig.Connect(1);
    rig.Received(1);
    rig.Received(2);
  }
  for (const Step& step : conversation.steps) {
    if (step.unplug) rig.port->Unplug(true);
    if (!step.send.empty()) rig.Send(step.client, step.send);
    if (step.advance) {
      rig.Advance(*step.advance);
    } else {
      rig.RunUntilIdle();
    }
  }
  EXPECT_EQ(rig.Summaries(1), conversation.heardBy1);
  EXPECT_EQ(rig.Summaries(2), conversation.heardBy2.value_or(conversation.heardBy1));
  EXPECT_EQ(rig.Frames(), conversation.frames);
}

INSTANTIATE_TEST_SUITE_P(Table, IndiConversation, ::testing::ValuesIn(Conversations()),
                         [](const auto& info) { return info.param.name; });

// The value after the last '=' of a summary line.
int32_t SummaryValue(const std::string& line) {
  return std::stoi(line.substr(line.rfind('=') + 1));
}

TEST(IndiLivePosition, EachBusyValueIsWhatTheControllerAnsweredToTheLastPoll) {
  ControllerConfig config;
  config.slowSpeed = 333;  // no round numbers: nothing here is interpolated
  IndiHarness rig(config);
  rig.Open(1);
  rig.Connect(1);
  rig.Received(1);
  rig.port->ClearLog();
  rig.Send(1, kOutward);
  rig.Send(1, NumberRequest("ABS_FOCUS_POSITION", "FOCUS_ABSOLUTE_POSITION", "21500"));
  EXPECT_EQ(
      rig.Summaries(1),
      (Lines{kOutwardOk,
             "setNumberVector ABS_FOCUS_POSITION Busy FOCUS_ABSOLUTE_POSITION=20000 | Moving to "
             "21500"}));

  std::vector<int32_t> busy;
  std::optional<std::string> end;
  size_t readsWhileMoving = 0;
  for (int tick = 0; tick < 600 && !end; ++tick) {
    rig.Advance(100ms);
    // The controller's answer to the last GP so far, and how many GPs
    // followed a GI that found the motor running.
    std::optional<int32_t> lastRead;
    readsWhileMoving = 0;
    std::string lastSent;
    std::string lastMotion;
    for (const kavrel::testing::SerialEvent& event : rig.port->Events()) {
      if (event.operation == kavrel::testing::SerialOperation::Transmit) {
        if (event.text == ":GP#" && lastMotion == "01#") ++readsWhileMoving;
        lastSent = event.text;
      } else if (event.operation == kavrel::testing::SerialOperation::Receive) {
        if (lastSent == ":GP#") lastRead = std::stoi(event.text.substr(0, 4), nullptr, 16);
        if (lastSent == ":GI#") lastMotion = event.text;
      }
    }
    for (const std::string& line : rig.Summaries(1)) {
      ASSERT_FALSE(end) << "after the end: " << line;
      ASSERT_EQ(line.rfind("setNumberVector ABS_FOCUS_POSITION ", 0), 0u) << line;
      ASSERT_TRUE(lastRead) << line;
      EXPECT_EQ(SummaryValue(line), *lastRead) << line;
      if (line.find(" Busy ") != std::string::npos) {
        if (!busy.empty()) {
          EXPECT_GT(SummaryValue(line), busy.back()) << line;
        }
        busy.push_back(SummaryValue(line));
      } else {
        end = line;
      }
    }
  }
  ASSERT_TRUE(end);
  EXPECT_EQ(*end, "setNumberVector ABS_FOCUS_POSITION Ok FOCUS_ABSOLUTE_POSITION=21500 | At 21500");
  EXPECT_EQ(rig.model.Position(), 21500);
  // 1500 steps at 333 a second, a poll every 500 ms: about nine reads on the
  // way, each one new, and never more updates than reads.
  EXPECT_GE(busy.size(), 8u);
  EXPECT_LE(busy.size(), readsWhileMoving);
  EXPECT_GT(busy.front(), 20000);
  EXPECT_LE(busy.back(), 21500);
  rig.Advance(5000ms);
  EXPECT_EQ(rig.Summaries(1), Lines{});
}

}  // namespace
}  // namespace kavrel::indi::testing

namespace kavrel::indi::testing {
namespace {

// Updates and deletions go only where the definition went: a client that
// never asked hears nothing, one that asked for one property hears that
// one alone, and only once it exists.
TEST(IndiRouting, EachClientHearsOnlyThePropertiesItWasSentTheDefinitionOf) {
  IndiHarness rig;
  rig.Open(1);
  rig.Open(2, false);
  rig.Open(3, false);
  rig.Send(3, "<getProperties version='1.7' device='Kavrel' name='ABS_FOCUS_POSITION'/>");
  EXPECT_EQ(rig.Summaries(3), Lines{});  // not defined before a link
  rig.Connect(1);
  rig.Send(1, NumberRequest("ABS_FOCUS_POSITION", "FOCUS_ABSOLUTE_POSITION", "20100"));
  rig.RunUntilIdle();
  rig.Send(1, DisconnectRequest());
  EXPECT_EQ(rig.Summaries(2, true), Lines{});
  EXPECT_EQ(rig.Summaries(3, true),
            (Lines{"defNumberVector ABS_FOCUS_POSITION Ok FOCUS_ABSOLUTE_POSITION=20000",
                   "setNumberVector ABS_FOCUS_POSITION Busy FOCUS_ABSOLUTE_POSITION=20000 | Moving "
                   "to 20100",
                   "setNumberVector ABS_FOCUS_POSITION Busy FOCUS_ABSOLUTE_POSITION=20100",
                   "setNumberVector ABS_FOCUS_POSITION Ok FOCUS_ABSOLUTE_POSITION=20100 | At 20100",
                   "delProperty ABS_FOCUS_POSITION"}));
  EXPECT_EQ(rig.Summaries(1).back(),
            "setSwitchVector CONNECTION Idle CONNECT=Off DISCONNECT=On | Disconnected");

  // A refusal to a client that was never sent the property is a message.
  rig.Send(2, SwitchRequest("CONFIG_PROCESS", "CONFIG_LOAD"));
  EXPECT_EQ(rig.Summaries(2, true), Lines{});
  rig.Send(2,
           "<newSwitchVector device='Kavrel' name='CONFIG_PROCESS'><oneSwitch "
           "name='CONFIG_LOAD'>Maybe</oneSwitch></newSwitchVector>");
  EXPECT_EQ(rig.Summaries(2, true),
            (Lines{"message Ignored: CONFIG_PROCESS.CONFIG_LOAD: \"Maybe\" is not a switch state "
                   "(On or Off)"}));
}

TEST(IndiRouting, GetPropertiesWithANameAndNoDeviceAnswersThatPropertyOfThisDevice) {
  IndiHarness rig;
  rig.Open(1, false);
  rig.Send(1, "<getProperties version='1.7' name='DRIVER_INFO'/>");
  const std::vector<XmlElement> heard = rig.Received(1);
  ASSERT_EQ(heard.size(), 1u);
  EXPECT_EQ(Summary(heard[0]),
            "defTextVector DRIVER_INFO Idle DRIVER_NAME=Kavrel DRIVER_EXEC=indi_kavrel_focus "
            "DRIVER_VERSION=1.0.0 DRIVER_INTERFACE=8");
  EXPECT_EQ(*heard[0].Attribute("device"), "Kavrel");
  // To a tenth of a second.
  EXPECT_EQ(*heard[0].Attribute("timestamp"), "2026-12-25T22:00:00.0");
}

}  // namespace
}  // namespace kavrel::indi::testing

namespace kavrel::indi::testing {
namespace {

TEST(IndiPresets, AStoredPresetIsWhereGotoMovesAndTheNextLinkShowsIt) {
  IndiHarness rig;
  rig.Open(1);
  rig.Open(2);
  rig.Connect(1);
  rig.Received(1);
  rig.Received(2);
  rig.Send(1, NumberRequest("Presets", "PRESET_2", "20100"));
  EXPECT_EQ(rig.Summaries(2),
            (Lines{"setNumberVector Presets Busy PRESET_1=0 PRESET_2=20100 PRESET_3=0",
                   "setNumberVector Presets Ok PRESET_1=0 PRESET_2=20100 PRESET_3=0 | Stored in "
                   "the profile."}));
  EXPECT_EQ(rig.services.store->Stored("INDI Preset 2"), "20100");
  rig.Received(1);

  rig.Send(2, SwitchRequest("Goto", "PRESET_2"));
  rig.RunUntilIdle();
  EXPECT_EQ(
      rig.Summaries(1),
      (Lines{"setSwitchVector Goto Busy PRESET_1=Off PRESET_2=On PRESET_3=Off | Moving to 20100 "
             "(Preset 2)",
             "setNumberVector ABS_FOCUS_POSITION Busy FOCUS_ABSOLUTE_POSITION=20000 | Moving to "
             "20100 (Preset 2)",
             "setNumberVector ABS_FOCUS_POSITION Busy FOCUS_ABSOLUTE_POSITION=20100",
             "setSwitchVector Goto Ok PRESET_1=Off PRESET_2=On PRESET_3=Off | At 20100",
             "setNumberVector ABS_FOCUS_POSITION Ok FOCUS_ABSOLUTE_POSITION=20100 | At 20100"}));
  EXPECT_EQ(rig.model.Position(), 20100);

  rig.Send(1, NumberRequest("Presets", "PRESET_3", "40001"));
  EXPECT_EQ(rig.Summaries(1),
            (Lines{"setNumberVector Presets Alert PRESET_1=0 PRESET_2=20100 PRESET_3=0 | Refused: "
                   "Presets.PRESET_3: 40001 is not a position from 0 to 40000 (Max Step)."}));
  rig.Send(1, DisconnectRequest());
  rig.Connect(1);
  const Lines relinked = rig.Summaries(1);
  EXPECT_NE(std::find(relinked.begin(), relinked.end(),
                      "defNumberVector Presets Ok PRESET_1=0 PRESET_2=20100 PRESET_3=0"),
            relinked.end());
}

TEST(IndiDebug, WhileOnEveryFrameGoesToClientsAsADebugMessageAndToTheLog) {
  IndiHarness rig;
  rig.Open(1);
  rig.Connect(1);
  rig.Received(1);
  rig.Send(1, SwitchRequest("DEBUG", "DEBUG_ENABLE"));
  rig.Send(1, NumberRequest("ABS_FOCUS_POSITION", "FOCUS_ABSOLUTE_POSITION", "20000"));
  rig.RunUntilIdle();
  EXPECT_EQ(rig.Summaries(1),
            (Lines{"setSwitchVector DEBUG Ok DEBUG_ENABLE=On DEBUG_DISABLE=Off | Every frame to "
                   "and from the controller follows as a debug message.",
                   "setNumberVector ABS_FOCUS_POSITION Busy FOCUS_ABSOLUTE_POSITION=20000 | Moving "
                   "to 20000",
                   // The move's read, then the read after the stop, whose answer
                   // the Ok carries.
                   "message [DEBUG] sent :GP#", "message [DEBUG] received 4E20#",
                   "message [DEBUG] sent :GP#", "message [DEBUG] received 4E20#",
                   "setNumberVector ABS_FOCUS_POSITION Ok FOCUS_ABSOLUTE_POSITION=20000 | At "
                   "20000"}));
  const std::vector<std::string>& log = rig.Log();
  EXPECT_NE(std::find(log.begin(), log.end(), "debug: received 4E20#"), log.end());

  rig.Send(1, SwitchRequest("DEBUG", "DEBUG_DISABLE"));
  rig.Send(1, NumberRequest("ABS_FOCUS_POSITION", "FOCUS_ABSOLUTE_POSITION", "20000"));
  rig.RunUntilIdle();
  EXPECT_EQ(rig.Summaries(1),
            (Lines{"setSwitchVector DEBUG Ok DEBUG_ENABLE=Off DEBUG_DISABLE=On | The frame trace "
                   "is off.",
                   "setNumberVector ABS_FOCUS_POSITION Busy FOCUS_ABSOLUTE_POSITION=20000 | Moving "
                   "to 20000",
                   "setNumberVector ABS_FOCUS_POSITION Ok FOCUS_ABSOLUTE_POSITION=20000 | At "
                   "20000"}));
  rig.Send(1, NumberRequest("POLLING_PERIOD", "PERIOD_MS", "100"));
  EXPECT_EQ(rig.Summaries(1), (Lines{"setNumberVector POLLING_PERIOD Alert PERIOD_MS=500 | "
                                     "Refused: POLLING_PERIOD is read-only: it reports the "
                                     "driver's state."}));
}

}  // namespace
}  // namespace kavrel::indi::testing
