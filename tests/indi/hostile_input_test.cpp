// Input a device cannot use, from a client beside a well-behaved one: each is
// ignored with one log line (and, where it names this device, an answer to
// the sender alone: the property as it stands, Alert, and why), moves
// nothing, and leaves both clients served.
#include <gtest/gtest.h>

#include "indi_harness.h"

namespace kavrel::indi::testing {
namespace {

using Lines = std::vector<std::string>;

struct HostileInput {
  std::string name;
  std::string input;
  // What the sender hears; the other client hears nothing of it.
  Lines heard;
  // A piece of the first log line it leaves.
  std::string logged;
  // Lines it leaves: one per refusal. Inside the stream a DOCTYPE is not
  // well-formed; reading then starts again at the next message, which its
  // undeclared entity refuses too.
  std::size_t lines = 1;
};

const std::string kMove =
    "<oneNumber name='FOCUS_ABSOLUTE_POSITION'>30000</oneNumber></newNumberVector>";

std::vector<HostileInput> HostileInputs() {
  return {
      {"MalformedXml",
       "<newNumberVector device='Kavrel' name='ABS_FOCUS_POSITION'><oneNumber "
       "name='FOCUS_ABSOLUTE_POSITION'>30000</oneNumbr></newNumberVector>",
       {},
       "malformed XML: mismatched tag"},
      {"DoctypeWithAnEntityThatWouldFillTheTarget",
       "<!DOCTYPE indi [<!ENTITY t '30000'>]><newNumberVector device='Kavrel' "
       "name='ABS_FOCUS_POSITION'><oneNumber name='FOCUS_ABSOLUTE_POSITION'>&t;</oneNumber>"
       "</newNumberVector>",
       {},
       "malformed XML: not well-formed",
       2},
      {"EntityExpansionBomb",
       "<!DOCTYPE lol [<!ENTITY a 'aaaaaaaaaa'><!ENTITY b '&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;'>"
       "<!ENTITY c '&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;'>]><message>&c;&c;&c;</message>",
       {},
       "malformed XML: not well-formed",
       2},
      {"UndeclaredEntity",
       "<newNumberVector device='Kavrel' name='ABS_FOCUS_POSITION'><oneNumber "
       "name='FOCUS_ABSOLUTE_POSITION'>&x;</oneNumber></newNumberVector>",
       {},
       "undefined entity"},
      {"AnotherDevice",
       "<newNumberVector device='Other' name='ABS_FOCUS_POSITION'>" + kMove,
       {},
       "for device \"Other\""},
      {"NoDevice", "<newNumberVector name='ABS_FOCUS_POSITION'>" + kMove, {}, "for device \"\""},
      {"UnknownProperty",
       "<newNumberVector device='Kavrel' name='FOCUS_SYNC'><oneNumber "
       "name='FOCUS_SYNC_VALUE'>100</oneNumber></newNumberVector>",
       {"message Ignored: Kavrel has no property FOCUS_SYNC"},
       "has no property FOCUS_SYNC"},
      {"UnknownMember",
       "<newNumberVector device='Kavrel' name='ABS_FOCUS_POSITION'><oneNumber "
       "name='POSITION'>30000</oneNumber></newNumberVector>",
       {"setNumberVector ABS_FOCUS_POSITION Alert FOCUS_ABSOLUTE_POSITION=20000 | Refused: "
        "ABS_FOCUS_POSITION has no member POSITION (its members: "
        "FOCUS_ABSOLUTE_POSITION)"},
       "has no member POSITION"},
      {"NotANumber",
       "<newNumberVector device='Kavrel' name='ABS_FOCUS_POSITION'><oneNumber "
       "name='FOCUS_ABSOLUTE_POSITION'>30000x</oneNumber></newNumberVector>",
       {"setNumberVector ABS_FOCUS_POSITION Alert FOCUS_ABSOLUTE_POSITION=20000 | Refused: "
        "ABS_FOCUS_POSITION.FOCUS_ABSOLUTE_POSITION: \"30000x\" is "
        "not a number (a decimal number is expected)"},
       "is not a number"},
      {"NotANumberAtAll",
       "<newNumberVector device='Kavrel' name='ABS_FOCUS_POSITION'><oneNumber "
       "name='FOCUS_ABSOLUTE_POSITION'>nan</oneNumber></newNumberVector>",
       {"setNumberVector ABS_FOCUS_POSITION Alert FOCUS_ABSOLUTE_POSITION=20000 | Refused: "
        "ABS_FOCUS_POSITION.FOCUS_ABSOLUTE_POSITION: \"nan\" is not "
        "a number (a decimal number is expected)"},
       "is not a number"},
      {"NotASwitchState",
       "<newSwitchVector device='Kavrel' name='FOCUS_ABORT_MOTION'><oneSwitch "
       "name='ABORT'>Yes</oneSwitch></newSwitchVector>",
       {"setSwitchVector FOCUS_ABORT_MOTION Alert ABORT=Off | Refused: FOCUS_ABORT_MOTION.ABORT: "
        "\"Yes\" is not a switch state (On or Off)"},
       "is not a switch state"},
      {"WrongKindOfVector",
       "<newSwitchVector device='Kavrel' name='ABS_FOCUS_POSITION'><oneSwitch "
       "name='FOCUS_ABSOLUTE_POSITION'>On</oneSwitch></newSwitchVector>",
       {"setNumberVector ABS_FOCUS_POSITION Alert FOCUS_ABSOLUTE_POSITION=20000 | Refused: "
        "ABS_FOCUS_POSITION is a NumberVector, not a SwitchVector; "
        "send a newNumberVector."},
       "is a NumberVector"},
      {"WrongMemberElement",
       "<newNumberVector device='Kavrel' name='ABS_FOCUS_POSITION'><oneText "
       "name='FOCUS_ABSOLUTE_POSITION'>30000</oneText></newNumberVector>",
       {"setNumberVector ABS_FOCUS_POSITION Alert FOCUS_ABSOLUTE_POSITION=20000 | Refused: "
        "ABS_FOCUS_POSITION takes oneNumber elements, not oneText"},
       "takes oneNumber elements"},
      {"ReadOnlyProperty",
       "<newTextVector device='Kavrel' name='DRIVER_INFO'><oneText "
       "name='DRIVER_NAME'>Other</oneText></newTextVector>",
       {"setTextVector DRIVER_INFO Alert DRIVER_NAME=Kavrel DRIVER_EXEC=indi_kavrel_focus "
        "DRIVER_VERSION=1.0.0 DRIVER_INTERFACE=8 | Refused: DRIVER_INFO is read-only: it reports "
        "the driver's state."},
       "DRIVER_INFO is read-only"},
      {"NoMembers",
       "<newNumberVector device='Kavrel' name='ABS_FOCUS_POSITION'></newNumberVector>",
       {"setNumberVector ABS_FOCUS_POSITION Alert FOCUS_ABSOLUTE_POSITION=20000 | Refused: a new "
        "value for ABS_FOCUS_POSITION with no members (send at "
        "least one oneNumber)"},
       "with no members"},
      {"NoSwitchOnInAOneOfManyVector",
       "<newSwitchVector device='Kavrel' name='CONNECTION'><oneSwitch "
       "name='CONNECT'>Off</oneSwitch></newSwitchVector>",
       {"setSwitchVector CONNECTION Alert CONNECT=On DISCONNECT=Off | Refused: CONNECTION: 0 "
        "members were On; one member must be On."},
       "one member must be On"},
      {"TwoSwitchesOnInAOneOfManyVector",
       "<newSwitchVector device='Kavrel' name='CONNECTION'><oneSwitch "
       "name='CONNECT'>On</oneSwitch><oneSwitch name='DISCONNECT'>On</oneSwitch>"
       "</newSwitchVector>",
       {"setSwitchVector CONNECTION Alert CONNECT=On DISCONNECT=Off | Refused: CONNECTION: 2 "
        "members were On; one member must be On."},
       "one member must be On"},
      {"OversizedElement",
       "<newNumberVector device='Kavrel' name='ABS_FOCUS_POSITION'><oneNumber "
       "name='FOCUS_ABSOLUTE_POSITION'>30000" +
           std::string(70000, ' ') + "</oneNumber></newNumberVector>",
       {},
       "a message larger than 65536 bytes"},
      {"DeeplyNested", "<message>" + std::string(50, '<') + "</message>", {}, "malformed XML"},
      {"NestedBeyondTheLimit",
       "<newNumberVector device='Kavrel' name='ABS_FOCUS_POSITION'><a><b><c><d><e/></d></c></b>"
       "</a></newNumberVector>",
       {},
       "nested deeper than 4"},
      {"UnknownTopLevelElement", "<fooVector device='Kavrel'/>", {}, "unknown element <fooVector>"},
  };
}

class HostileClient : public ::testing::TestWithParam<HostileInput> {};

TEST_P(HostileClient, IsIgnoredAndEveryoneCarriesOn) {
  const HostileInput& hostile = GetParam();
  IndiHarness rig;
  rig.Open(1);
  rig.Open(2);
  rig.Connect(2);
  rig.Received(1);
  rig.Received(2);
  const std::size_t logged = rig.Log().size();

  rig.Send(1, hostile.input);
  rig.Advance(5000ms);
  EXPECT_EQ(rig.Summaries(1), hostile.heard);
  EXPECT_EQ(rig.Summaries(2), Lines{});
  EXPECT_EQ(rig.Frames(), Lines{});
  ASSERT_EQ(rig.Log().size(), logged + hostile.lines);
  EXPECT_NE(rig.Log()[logged].find(hostile.logged), std::string::npos) << rig.Log()[logged];

  // The same stream goes on being read, and the other client is served.
  rig.Send(1, "\n<getProperties version='1.7' device='Kavrel' name='CONNECTION'/>");
  rig.Send(2, "<getProperties version='1.7' device='Kavrel' name='FOCUS_MAX'/>");
  EXPECT_EQ(rig.Summaries(1), Lines{"defSwitchVector CONNECTION Ok CONNECT=On DISCONNECT=Off"});
  EXPECT_EQ(rig.Summaries(2), Lines{"defNumberVector FOCUS_MAX Ok FOCUS_MAX_VALUE=40000"});
}

INSTANTIATE_TEST_SUITE_P(Table, HostileClient, ::testing::ValuesIn(HostileInputs()),
                         [](const auto& info) { return info.param.name; });

TEST(HostileClient, OneVanishingMidMoveLeavesTheMoveToEndForTheOthers) {
  IndiHarness rig;
  rig.Open(1);
  rig.Open(2);
  rig.Connect(1);
  rig.Received(2);
  rig.Send(1,
           "<newNumberVector device='Kavrel' name='ABS_FOCUS_POSITION'><oneNumber "
           "name='FOCUS_ABSOLUTE_POSITION'>20100</oneNumber></newNumberVector><newNumberVe");
  EXPECT_EQ(rig.Summaries(1).size(), 10u);  // the link, and the move's Busy
  rig.Close(1);
  rig.RunUntilIdle();
  EXPECT_EQ(
      rig.Summaries(2),
      (Lines{"setNumberVector ABS_FOCUS_POSITION Busy FOCUS_ABSOLUTE_POSITION=20000 | Moving "
             "to 20100",
             "setNumberVector ABS_FOCUS_POSITION Busy FOCUS_ABSOLUTE_POSITION=20100",
             "setNumberVector ABS_FOCUS_POSITION Ok FOCUS_ABSOLUTE_POSITION=20100 | At 20100"}));
  EXPECT_EQ(rig.model.Position(), 20100);
  EXPECT_EQ(rig.Summaries(1), Lines{});
}

TEST(HostileClient, GarbageBetweenMessagesDoesNotSwallowTheNextOne) {
  IndiHarness rig;
  rig.Open(1);
  rig.Send(1, "%%% not xml at all <<< & ");
  rig.Send(1, "<getProperties version='1.7' device='Kavrel' name='DRIVER_INFO'/>");
  const Lines heard = rig.Summaries(1);
  ASSERT_EQ(heard.size(), 1u);
  EXPECT_EQ(heard[0].rfind("defTextVector DRIVER_INFO", 0), 0u) << heard[0];
}

}  // namespace
}  // namespace kavrel::indi::testing
