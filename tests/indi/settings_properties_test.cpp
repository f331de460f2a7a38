// The tunable settings as INDI properties: they show what the profile store
// holds, a change while disconnected is stored there (and the next link
// works with it), a change while connected and idle reaches the driver at
// once and the store too, and one while moving is refused.
#include "indi/settings_properties.h"

#include <gtest/gtest.h>

#include "errors/driver_error.h"
#include "indi_harness.h"

namespace kavrel::indi::testing {
namespace {

using Lines = std::vector<std::string>;

const Lines kDefaults = {
    "defSwitchVector FOCUS_BACKLASH_TOGGLE Ok INDI_ENABLED=Off INDI_DISABLED=On",
    "defNumberVector FOCUS_BACKLASH_STEPS Ok FOCUS_BACKLASH_VALUE=0",
    "defSwitchVector FOCUS_FINAL_DIRECTION Ok FINAL_INWARD=On FINAL_OUTWARD=Off",
    "defSwitchVector FOCUS_IN_SPEED Ok SPEED_SLOW=On SPEED_MEDIUM=Off SPEED_FAST=Off",
    "defSwitchVector FOCUS_OUT_SPEED Ok SPEED_SLOW=On SPEED_MEDIUM=Off SPEED_FAST=Off",
    "defSwitchVector FOCUS_NUDGE_TOGGLE Ok INDI_ENABLED=Off INDI_DISABLED=On",
    "defNumberVector FOCUS_NUDGE_SETTINGS Ok NUDGE_MAX_TRIES=5 NUDGE_RANGE=2",
    "defSwitchVector FOCUS_NUDGE_BRAKING Ok INDI_ENABLED=Off INDI_DISABLED=On",
};

// The settings' lines of what a client heard, in order.
Lines SettingLines(IndiHarness& rig, ClientId client) {
  Lines lines;
  for (const XmlElement& message : rig.Received(client)) {
    const std::string* name = message.Attribute("name");
    if (name && FindSettingProperty(*name)) lines.push_back(Summary(message));
  }
  return lines;
}

std::string Permission(const std::vector<XmlElement>& messages, const std::string& property) {
  for (const XmlElement& message : messages) {
    const std::string* name = message.Attribute("name");
    const std::string* permission = message.Attribute("perm");
    if (name && *name == property && permission) return *permission;
  }
  return "none";
}

TEST(IndiSettings, ShowTheDefaultsOfAnEmptyStoreWritableWhileDisconnected) {
  IndiHarness rig;
  rig.Open(1);
  rig.Send(1, "<getProperties version='1.7'/>");
  const std::vector<XmlElement> heard = rig.Received(1);
  Lines lines;
  for (const XmlElement& message : heard) {
    const std::string* name = message.Attribute("name");
    if (name && FindSettingProperty(*name)) lines.push_back(Summary(message));
  }
  EXPECT_EQ(lines, kDefaults);
  EXPECT_EQ(Permission(heard, "FOCUS_BACKLASH_STEPS"), "rw");
}

TEST(IndiSettings, AChangeWhileDisconnectedIsStoredAndTheNextLinkMovesWithIt) {
  IndiHarness rig;
  rig.Open(1);
  rig.Open(2);
  rig.Send(1,
           "<newNumberVector device='Kavrel' name='FOCUS_BACKLASH_STEPS'><oneNumber "
           "name='FOCUS_BACKLASH_VALUE'>25</oneNumber></newNumberVector>");
  rig.Send(1,
           "<newSwitchVector device='Kavrel' name='FOCUS_BACKLASH_TOGGLE'><oneSwitch "
           "name='INDI_ENABLED'>On</oneSwitch><oneSwitch name='INDI_DISABLED'>Off</oneSwitch>"
           "</newSwitchVector>");
  EXPECT_EQ(SettingLines(rig, 2),
            (Lines{"setNumberVector FOCUS_BACKLASH_STEPS Busy FOCUS_BACKLASH_VALUE=0",
                   "setNumberVector FOCUS_BACKLASH_STEPS Ok FOCUS_BACKLASH_VALUE=25 | Stored; it "
                   "takes effect at the next connect.",
                   "setSwitchVector FOCUS_BACKLASH_TOGGLE Busy INDI_ENABLED=Off INDI_DISABLED=On",
                   "setSwitchVector FOCUS_BACKLASH_TOGGLE Ok INDI_ENABLED=On INDI_DISABLED=Off | "
                   "Stored; it takes effect at the next connect."}));
  EXPECT_EQ(rig.services.store->Stored("Backlash Steps"), "25");
  EXPECT_EQ(rig.services.store->Stored("Backlash Enable"), "True");

  // Outward against the final direction In: the move overshoots by 25 first.
  rig.Connect(1);
  rig.Send(1, NumberRequest("ABS_FOCUS_POSITION", "FOCUS_ABSOLUTE_POSITION", "20100"));
  rig.RunUntilIdle();
  const Lines frames = rig.Frames();
  EXPECT_NE(std::find(frames.begin(), frames.end(), ":SN4E9D#"), frames.end());  // 20125
  EXPECT_EQ(rig.model.Position(), 20100);
}

const std::string kBacklashOn =
    "<newSwitchVector device='Kavrel' name='FOCUS_BACKLASH_TOGGLE'><oneSwitch "
    "name='INDI_ENABLED'>On</oneSwitch><oneSwitch name='INDI_DISABLED'>Off</oneSwitch>"
    "</newSwitchVector>";

std::string BacklashSteps(int steps) {
  return NumberRequest("FOCUS_BACKLASH_STEPS", "FOCUS_BACKLASH_VALUE", std::to_string(steps));
}

const std::string kApplied = "Applied: the next move uses it; stored in the profile.";

// As Ekos's Mechanics tab sends a backlash: the toggle, then the steps, as
// two messages, while connected.
TEST(IndiSettings, WhileConnectedAndIdleTheyApplyToTheNextMoveAndAreStored) {
  IndiHarness rig;
  rig.Open(1);
  rig.Open(2);
  rig.Connect(1);
  rig.Received(1);
  rig.Received(2);
  rig.Send(1, kBacklashOn);
  rig.Send(1, BacklashSteps(25));
  rig.Send(1, SwitchRequest("FOCUS_OUT_SPEED", "SPEED_FAST"));
  EXPECT_EQ(SettingLines(rig, 2),
            (Lines{"setSwitchVector FOCUS_BACKLASH_TOGGLE Busy INDI_ENABLED=Off INDI_DISABLED=On",
                   "setSwitchVector FOCUS_BACKLASH_TOGGLE Ok INDI_ENABLED=On INDI_DISABLED=Off | " +
                       kApplied,
                   "setNumberVector FOCUS_BACKLASH_STEPS Busy FOCUS_BACKLASH_VALUE=0",
                   "setNumberVector FOCUS_BACKLASH_STEPS Ok FOCUS_BACKLASH_VALUE=25 | " + kApplied,
                   "setSwitchVector FOCUS_OUT_SPEED Busy SPEED_SLOW=On SPEED_MEDIUM=Off "
                   "SPEED_FAST=Off",
                   "setSwitchVector FOCUS_OUT_SPEED Ok SPEED_SLOW=Off SPEED_MEDIUM=Off "
                   "SPEED_FAST=On | " +
                       kApplied}));
  EXPECT_EQ(rig.services.store->Stored("Backlash Enable"), "True");
  EXPECT_EQ(rig.services.store->Stored("Backlash Steps"), "25");
  EXPECT_EQ(rig.services.store->Stored("Move Out Speed"), "Fast");
  EXPECT_TRUE(rig.Driver().Link());  // no unlink, no new link
  EXPECT_EQ(rig.Frames(), Lines{});

  // Outward against the final direction In, at the new speed: the leg goes
  // 25 past the target, then back.
  rig.Send(1, NumberRequest("ABS_FOCUS_POSITION", "FOCUS_ABSOLUTE_POSITION", "20100"));
  rig.RunUntilIdle();
  const Lines frames = rig.Frames();
  const auto overshoot = std::find(frames.begin(), frames.end(), ":SN4E9D#");  // 20125
  ASSERT_NE(overshoot, frames.end());
  EXPECT_EQ(*(overshoot - 1), ":FF#");
  EXPECT_NE(std::find(overshoot, frames.end(), ":SN4E84#"), frames.end());  // 20100
  EXPECT_EQ(rig.model.Position(), 20100);
}

TEST(IndiSettings, MaxStepWhileConnectedBoundsTheNextTargetAndIsStored) {
  IndiHarness rig;
  rig.Open(1);
  rig.Connect(1);
  rig.Received(1);
  rig.Send(1, NumberRequest("FOCUS_MAX", "FOCUS_MAX_VALUE", "30000"));
  EXPECT_EQ(rig.Summaries(1),
            (Lines{"setNumberVector FOCUS_MAX Busy FOCUS_MAX_VALUE=40000",
                   "setNumberVector ABS_FOCUS_POSITION Ok FOCUS_ABSOLUTE_POSITION=20000 (0 to "
                   "30000)",
                   "setNumberVector Presets Ok PRESET_1=0 (0 to 30000) PRESET_2=0 (0 to 30000) "
                   "PRESET_3=0 (0 to 30000)",
                   "setNumberVector FOCUS_MAX Ok FOCUS_MAX_VALUE=30000 | " + kApplied}));
  EXPECT_EQ(rig.services.store->Stored("Max Step"), "30000");
  EXPECT_EQ(rig.Driver().MaxStep(), 30000);
  rig.Send(1, NumberRequest("ABS_FOCUS_POSITION", "FOCUS_ABSOLUTE_POSITION", "35000"));
  EXPECT_EQ(rig.Summaries(1),
            (Lines{"setNumberVector ABS_FOCUS_POSITION Alert FOCUS_ABSOLUTE_POSITION=20000 | "
                   "Refused: Target 35000 is outside 0 to 30000 (Max Step); nothing was sent."}));
  rig.Send(1, NumberRequest("FOCUS_MAX", "FOCUS_MAX_VALUE", "0"));
  EXPECT_EQ(rig.Summaries(1),
            (Lines{"setNumberVector FOCUS_MAX Alert FOCUS_MAX_VALUE=30000 | Refused: Max Step "
                   "cannot be 0: it takes a whole number from 1 to 2147483647."}));
  EXPECT_EQ(rig.Frames(), Lines{});
}

// While the focuser moves, a setting is refused to its sender with why; the
// move and the store are untouched, and the driver refuses too.
TEST(IndiSettings, WhileMovingTheyAreRefusedAndNothingChanges) {
  IndiHarness rig;
  rig.Open(1);
  rig.Open(2);
  rig.Connect(1);
  rig.Send(1, NumberRequest("ABS_FOCUS_POSITION", "FOCUS_ABSOLUTE_POSITION", "21000"));
  rig.Advance(600ms);
  rig.Received(1);
  rig.Received(2);
  rig.Send(2, BacklashSteps(40));
  rig.Send(2, NumberRequest("FOCUS_MAX", "FOCUS_MAX_VALUE", "30000"));
  EXPECT_EQ(
      rig.Summaries(2, true),
      (Lines{"setNumberVector FOCUS_BACKLASH_STEPS Alert FOCUS_BACKLASH_VALUE=0 | Refused: The "
             "focuser is moving: settings change only while it stands still. Set it again when "
             "the move has ended, or abort the move first.",
             "setNumberVector FOCUS_MAX Alert FOCUS_MAX_VALUE=40000 | Refused: The focuser is "
             "moving: Max Step changes only while it stands still. Set it again when the move has "
             "ended, or abort the move first."}));
  EXPECT_EQ(rig.Summaries(1, true), Lines{});
  EXPECT_EQ(rig.services.store->Stored("Backlash Steps"), std::nullopt);
  EXPECT_EQ(rig.services.store->Stored("Max Step"), std::nullopt);
  try {
    rig.Driver().TuneMotion({{"Backlash Steps", "40"}});
    ADD_FAILURE() << "the driver took a setting while moving";
  } catch (const DriverError& error) {
    EXPECT_EQ(error.Description(),
              "The focuser is moving: its motion settings change only while it stands still.");
  }
  rig.RunUntilIdle();
  EXPECT_EQ(rig.model.Position(), 21000);
}

// The driver's one way in while linked takes only motion settings, and only
// what the entry rules accept.
TEST(IndiSettings, TheDriverTakesOnlyMotionSettingsTheRulesAccept) {
  IndiHarness rig;
  rig.Open(1);
  rig.Connect(1);
  const std::vector<std::string> writtenBefore = rig.services.store->WriteNames();
  const std::vector<std::pair<std::vector<std::pair<std::string, std::string>>, std::string>>
      refused{
          {{{"Braking Delay", "10"}}, "\"Braking Delay\" is no motion setting"},
          {{{"Move In Speed", "Warp"}}, "\"Move In Speed\" cannot be \"Warp\""},
          {{{"Backlash Steps", "x"}}, "\"Backlash Steps\" cannot be \"x\""},
      };
  for (const auto& [changes, why] : refused) {
    try {
      rig.Driver().TuneMotion(changes);
      ADD_FAILURE() << "took " << changes.front().first;
    } catch (const DriverError& error) {
      EXPECT_NE(error.Description().find(why), std::string::npos) << error.Description();
    }
  }
  EXPECT_EQ(rig.services.store->WriteNames(), writtenBefore);
}

struct RefusedSetting {
  std::string name;
  std::string request;
  std::string heard;
};

class IndiSettingRefused : public ::testing::TestWithParam<RefusedSetting> {};

TEST_P(IndiSettingRefused, StoresNothing) {
  IndiHarness rig;
  rig.Open(1);
  rig.Send(1, GetParam().request);
  EXPECT_EQ(rig.Summaries(1, true), Lines{GetParam().heard});
  EXPECT_EQ(rig.services.store->WriteNames(), std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(
    Table, IndiSettingRefused,
    ::testing::Values(
        RefusedSetting{"Fraction",
                       "<newNumberVector device='Kavrel' name='FOCUS_BACKLASH_STEPS'><oneNumber "
                       "name='FOCUS_BACKLASH_VALUE'>2.5</oneNumber></newNumberVector>",
                       "setNumberVector FOCUS_BACKLASH_STEPS Alert FOCUS_BACKLASH_VALUE=0 | "
                       "Refused: FOCUS_BACKLASH_STEPS.FOCUS_BACKLASH_VALUE: 2.5 is not a whole "
                       "number from 0 to 65535"},
        RefusedSetting{"Negative",
                       "<newNumberVector device='Kavrel' name='FOCUS_NUDGE_SETTINGS'><oneNumber "
                       "name='NUDGE_RANGE'>-1</oneNumber></newNumberVector>",
                       "setNumberVector FOCUS_NUDGE_SETTINGS Alert NUDGE_MAX_TRIES=5 "
                       "NUDGE_RANGE=2 | Refused: FOCUS_NUDGE_SETTINGS.NUDGE_RANGE: -1 is not a "
                       "whole number from 0 to 65535"},
        RefusedSetting{"TooManyTries",
                       "<newNumberVector device='Kavrel' name='FOCUS_NUDGE_SETTINGS'><oneNumber "
                       "name='NUDGE_MAX_TRIES'>1000</oneNumber></newNumberVector>",
                       "setNumberVector FOCUS_NUDGE_SETTINGS Alert NUDGE_MAX_TRIES=5 "
                       "NUDGE_RANGE=2 | Refused: FOCUS_NUDGE_SETTINGS.NUDGE_MAX_TRIES: 1000 is "
                       "not a whole number from 0 to 100"},
        RefusedSetting{"NoSpeedOn",
                       "<newSwitchVector device='Kavrel' name='FOCUS_IN_SPEED'><oneSwitch "
                       "name='SPEED_FAST'>Off</oneSwitch></newSwitchVector>",
                       "setSwitchVector FOCUS_IN_SPEED Alert SPEED_SLOW=On SPEED_MEDIUM=Off "
                       "SPEED_FAST=Off | Refused: FOCUS_IN_SPEED: 0 members were On; one member "
                       "must be On."}),
    [](const auto& info) { return info.param.name; });

TEST(IndiSettings, ASpeedChoiceIsStoredAsTheSetupFormsStoreIt) {
  IndiHarness rig;
  rig.Open(1);
  rig.Send(1,
           "<newSwitchVector device='Kavrel' name='FOCUS_OUT_SPEED'><oneSwitch "
           "name='SPEED_MEDIUM'>On</oneSwitch></newSwitchVector>");
  EXPECT_EQ(rig.services.store->Stored("Move Out Speed"), "Medium");
  EXPECT_EQ(rig.services.store->Stored("Move In Speed"), std::nullopt);
}

TEST(IndiSettings, AStoredNumberThatDoesNotConvertShowsAlert) {
  IndiHarness rig({}, {{"Nudge Range", "two"}});
  rig.Open(1);
  rig.Send(1, "<getProperties version='1.7' device='Kavrel' name='FOCUS_NUDGE_SETTINGS'/>");
  EXPECT_EQ(rig.Summaries(1, true),
            Lines{"defNumberVector FOCUS_NUDGE_SETTINGS Alert NUDGE_MAX_TRIES=5 NUDGE_RANGE=0"});
}

TEST(IndiSettings, PurgeClearsEverySettingButThePortAndShowsTheDefaults) {
  IndiHarness rig({}, {{"Backlash Steps", "40"}, {"COM Port", "3"}, {"Move In Speed", "Fast"}});
  rig.Open(1);
  rig.Send(1, SwitchRequest("CONFIG_PROCESS", "CONFIG_PURGE"));
  EXPECT_EQ(rig.services.store->Stored("Backlash Steps"), "");
  EXPECT_EQ(rig.services.store->Stored("Move In Speed"), "");
  EXPECT_EQ(rig.services.store->Stored("COM Port"), "3");
  const Lines heard = rig.Summaries(1, true);
  EXPECT_NE(std::find(heard.begin(), heard.end(),
                      "setNumberVector FOCUS_BACKLASH_STEPS Ok FOCUS_BACKLASH_VALUE=0"),
            heard.end());
  EXPECT_EQ(heard.back(),
            "setSwitchVector CONFIG_PROCESS Ok CONFIG_LOAD=Off CONFIG_SAVE=Off CONFIG_DEFAULT=Off "
            "CONFIG_PURGE=Off | Every stored setting but COM Port is cleared; the defaults apply "
            "from the next connect.");
}

TEST(IndiSettings, DefaultsWhileLinkedAreRefused) {
  IndiHarness rig({}, {{"Backlash Steps", "40"}});
  rig.Open(1);
  rig.Connect(1);
  rig.Received(1);
  rig.Send(1, SwitchRequest("CONFIG_PROCESS", "CONFIG_DEFAULT"));
  EXPECT_EQ(rig.Summaries(1, true),
            (Lines{"setSwitchVector CONFIG_PROCESS Alert CONFIG_LOAD=Off CONFIG_SAVE=Off "
                   "CONFIG_DEFAULT=Off CONFIG_PURGE=Off | Refused: You cannot change the "
                   "driver's configuration while it is connected. Disconnect first to reset the "
                   "settings; each setting can be changed while connected."}));
  EXPECT_EQ(rig.services.store->Stored("Backlash Steps"), "40");
}

}  // namespace
}  // namespace kavrel::indi::testing
