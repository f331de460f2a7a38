// Linking: port opening, the settings load, the handshake and what every
// failure leaves behind.
#include <gtest/gtest.h>

#include <array>
#include <functional>
#include <map>

#include "errors/errors.h"
#include "settings/settings.h"
#include "support/focuser_fixture.h"

namespace kavrel::testing {
namespace {

class Linking : public FocuserFixture {};

TEST_F(Linking, AnEmptyStoreLinksToPortOneWithEveryDefault) {
  controller.position = 0x1234;
  Driver().Link(true);
  EXPECT_TRUE(Driver().Link());
  EXPECT_EQ(Serial().PortNumber(), 1);
  EXPECT_EQ(Serial().SpeedSet(), 9600);
  EXPECT_EQ(Serial().ReceiveTimeoutSet(), 10);
  EXPECT_EQ(services.store->Stored("COM Port"), "1");
  EXPECT_EQ(Frames(), (std::vector<std::string>{":GM#", ":GP#", ":GD#", ":GR#"}));
  EXPECT_TRUE(Driver().Absolute());
  EXPECT_EQ(Driver().position(), 0x1234);
  EXPECT_EQ(Driver().MaxStep(), 40000);
  EXPECT_EQ(Driver().MaxIncrement(), 10000);
}

TEST_F(Linking, ReadsComPortFirstThenTheSettingsInTableOrderAllButMinStep) {
  Store("Min Step", "99999999999");  // used nowhere, so it cannot fail a link
  Driver().Link(true);
  std::vector<std::string> expected;
  for (const settings::Definition& definition : settings::kAll) {
    if (definition.key != settings::kMinStep) expected.emplace_back(definition.key);
  }
  EXPECT_EQ(services.store->ReadNames(), expected);
  // "1" is written back before the port is opened.
  EXPECT_EQ(services.store->WriteNames(), (std::vector<std::string>{"COM Port"}));
}

TEST_F(Linking, LinkingTwiceOrUnlinkingTwiceDoesNothing) {
  Driver().Link(false);
  EXPECT_TRUE(Serial().Events().empty());
  LinkAbsolute();
  const size_t readsBefore = services.store->ReadNames().size();
  Driver().Link(true);
  EXPECT_TRUE(Serial().Events().empty());
  EXPECT_EQ(services.store->ReadNames().size(), readsBefore);
}

TEST_F(Linking, UnlinkClearsTheBuffersAndClosesAndKeepsTheLoadedSettings) {
  Store("Max Step", "500");
  LinkAbsolute();
  Driver().Link(false);
  EXPECT_FALSE(Driver().Link());
  EXPECT_FALSE(Serial().Connected());
  EXPECT_TRUE(Frames().empty());
  EXPECT_EQ(Driver().MaxStep(), 500);
  EXPECT_TRUE(Driver().Absolute());
}

TEST_F(Linking, AbsoluteStaysFoundAcrossRelinkToATimedController) {
  LinkAbsolute();
  Driver().Link(false);
  controller.modeReply = "00";
  Driver().Link(true);
  EXPECT_TRUE(Driver().Absolute());
  EXPECT_EQ(Frames(), (std::vector<std::string>{":GM#", ":GD#", ":GR#"}));
}

TEST_F(Linking, ATimedControllerSendsNoPositionQuery) {
  controller.modeReply = "00";
  Driver().Link(true);
  EXPECT_FALSE(Driver().Absolute());
  EXPECT_EQ(Frames(), (std::vector<std::string>{":GM#", ":GD#", ":GR#"}));
}

struct BrakingCase {
  const char* stored;
  const char* reply;
  std::vector<std::string> expected;
};

TEST_F(Linking, BrakingDelayIsSentOnlyWhenItDiffers) {
  const BrakingCase cases[] = {
      {"5", "05", {}},
      {"5", "00", {":SD05#"}},
      {"255", "FF", {}},
      {"0", "5", {":SD00#"}},
  };
  for (const BrakingCase& c : cases) {
    DriverHarness harness;
    harness.controller.modeReply = "00";
    harness.controller.brakingDelayReply = c.reply;
    harness.Store("Braking Delay", c.stored);
    harness.Driver().Link(true);
    const std::vector<std::string> frames = harness.Frames();
    std::vector<std::string> sent(frames.begin() + 2, frames.end() - 1);  // between GD and GR
    EXPECT_EQ(sent, c.expected) << c.stored << " / " << c.reply;
  }
}

TEST_F(Linking, ResolutionCommandFollowsTheReplyAndTheSetting) {
  const std::array<const char*, 4> resolutions = {"(X1) Low", "(X2) Medium", "(X4) High", "x4"};
  struct Row {
    const char* reply;
    std::array<const char*, 4> sent;  // per resolution; "" for nothing
  };
  const Row rows[] = {
      {"L", {"", ":RM#", ":RH#", ":RH#"}},
      {"M", {":RL#", "", ":RH#", ":RH#"}},
      {"H", {":RL#", ":RM#", "", ":RH#"}},
      {"", {"", "", "", ""}},
      {"h", {"", "", "", ""}},
      {"LL", {"", "", "", ""}},
  };
  for (const Row& row : rows) {
    for (size_t column = 0; column < resolutions.size(); ++column) {
      DriverHarness harness;
      harness.controller.modeReply = "00";
      harness.controller.resolutionReply = row.reply;
      harness.Store("Resolution", resolutions[column]);
      harness.Driver().Link(true);
      const std::vector<std::string> frames = harness.Frames();
      const std::string after = frames.back() == ":GR#" ? "" : frames.back();
      EXPECT_EQ(after, row.sent[column]) << row.reply << " with " << resolutions[column];
    }
  }
}

TEST_F(Linking, ANewPositionIsSentOnceAndTheRequestConsumed) {
  Store("Set New Position Enable", "True");
  Store("Set New Position", "30000");
  Driver().Link(true);
  EXPECT_EQ(Frames().back(), ":SP7530#");
  EXPECT_EQ(services.store->Stored("Set New Position Enable"), "False");
  EXPECT_EQ(services.store->Stored("Set New Position"), "30000");
  Driver().Link(false);
  Serial().ClearLog();
  Driver().Link(true);
  EXPECT_EQ(Frames().back(), ":GR#");
}

TEST_F(Linking, AnAlreadyOpenPortOnlyGetsItsTimeoutSet) {
  Serial().Connected(true);
  Serial().ClearLog();
  Driver().Link(true);
  std::vector<SerialOperation> setup;
  for (const SerialEvent& event : Serial().Events()) {
    if (event.operation != SerialOperation::Clear && event.operation != SerialOperation::Transmit &&
        event.operation != SerialOperation::Receive) {
      setup.push_back(event.operation);
    }
  }
  EXPECT_EQ(setup, std::vector<SerialOperation>{SerialOperation::ReceiveTimeout});
  EXPECT_EQ(services.store->Stored("COM Port"), std::nullopt);
  EXPECT_EQ(Frames().front(), ":GM#");
}

TEST_F(Linking, ABadPortTextFailsWithTheConversionErrorAndThePortText) {
  for (const char* text : {"abc", "40000", "7#"}) {
    DriverHarness harness;
    harness.Store("COM Port", text);
    const DriverError error = CaughtDriverError([&] { harness.Driver().Link(true); });
    EXPECT_EQ(error.Number(), errors::kConversionFailure);
    EXPECT_EQ(error.Source(), errors::kSettingsSource);
    EXPECT_EQ(error.Description().rfind(std::string("COM Port = ") + text + " Setting", 0), 0u)
        << error.Description();
    EXPECT_FALSE(harness.Driver().Link());
    EXPECT_FALSE(harness.Serial().Connected());
    EXPECT_EQ(harness.Serial().Events().size(), 0u);
  }
}

TEST_F(Linking, APortThatWillNotOpenKeepsTheStoredDefault) {
  Serial().Fail(SerialOperation::Open, InjectedSerialFailure("open"));
  ExpectDriverError([&] { Driver().Link(true); }, errors::kSerialFailure, errors::kSerialSource,
                    "COM Port = 1 Injected serial failure: open");
  EXPECT_FALSE(Driver().Link());
  EXPECT_EQ(services.store->Stored("COM Port"), "1");
}

TEST_F(Linking, AFailureAfterOpeningClosesThePortAndReportsNotConnectedWithItsCause) {
  struct Case {
    const char* name;
    std::function<void(DriverHarness&)> arrange;
    // A part of what a person reads that must be there: the cause, or for a
    // stored setting the link cannot take, the headline.
    const char* cause;
    std::vector<std::string> frames;  // what reached the controller
  };
  auto replies = [](std::map<std::string, std::string> table) {
    return [table](DriverHarness& h) { h.Serial().SetResponder(ReplyTable(table)); };
  };
  const Case cases[] = {
      {"GM unanswered", replies({}), "Timed out waiting for", {":GM#"}},
      {"GD unanswered", replies({{":GM#", "00#"}}), "Timed out waiting for", {":GM#", ":GD#"}},
      {"transmit fails",
       [](DriverHarness& h) {
         h.Serial().Fail(SerialOperation::Transmit, InjectedSerialFailure("transmit"));
       },
       "Injected serial failure: transmit",
       {":GM#"}},
      {"store fails",
       [](DriverHarness& h) { h.services.store->failingReads.insert("Nudge Range"); },
       "Injected profile failure: read Nudge Range",
       {}},
      {"number out of range",
       [](DriverHarness& h) { h.Store("Max Increment", "123456789012"); },
       "Setting \"Max Increment\" holds \"123456789012\", which is not a whole number from "
       "1 to 65535.",
       {}},
      {"number with junk",
       [](DriverHarness& h) { h.Store("Nudge Range", "2#"); },
       "Setting \"Nudge Range\" holds \"2#\"",
       {}},
      {"GP not a number",
       replies({{":GM#", "01#"}, {":GP#", "!!#"}}),
       "The controller answered GP with \"!!\", which is not a hexadecimal number.",
       {":GM#", ":GP#"}},
      {"GP bytes",
       replies({{":GM#", "01#"}, {":GP#", std::string("\xff\x00ZZ#", 5)}}),
       "answered GP with \"\\xFF\\x00ZZ\"",
       {":GM#", ":GP#"}},
      {"GD lower case",
       replies({{":GM#", "00#"}, {":GD#", "0a#"}}),
       "answered GD with \"0a\"",
       {":GM#", ":GD#"}},
      {"GD with a blank",
       replies({{":GM#", "00#"}, {":GD#", "5 #"}}),
       "answered GD with \"5 \"",
       {":GM#", ":GD#"}},
      {"GD empty",
       replies({{":GM#", "00#"}, {":GD#", "#"}}),
       "answered GD with \"\"",
       {":GM#", ":GD#"}},
      {"braking delay negative",
       [](DriverHarness& h) { h.Store("Braking Delay", "-1"); },
       "Setting \"Braking Delay\" holds -1, which the controller cannot take",
       {}},
      {"braking delay of three digits",
       [](DriverHarness& h) { h.Store("Braking Delay", "256"); },
       "Setting \"Braking Delay\" holds 256",
       {}},
      {"new position negative",
       [](DriverHarness& h) {
         h.Store("Set New Position Enable", "True");
         h.Store("Set New Position", "-10");
       },
       "Setting \"Set New Position\" holds -10, which the controller cannot take: a position "
       "from 0 to Max Step (40000).",
       {}},
      {"new position beyond Max Step",
       [](DriverHarness& h) {
         h.Store("Set New Position Enable", "True");
         h.Store("Max Step", "1000");
         h.Store("Set New Position", "1001");
       },
       "Setting \"Set New Position\" holds 1001",
       {}},
  };
  for (const Case& c : cases) {
    DriverHarness harness;
    c.arrange(harness);
    const DriverError error = CaughtDriverError([&] { harness.Driver().Link(true); });
    EXPECT_EQ(error.Number(), errors::kNotLinked) << c.name;
    EXPECT_EQ(error.Source(), "Kavrel Focuser Driver") << c.name;
    EXPECT_EQ(error.Description(), "The focuser is not connected to the specified COM port.")
        << c.name;
    // Clients keep the link error; a person reads first what went wrong.
    const bool setting = std::string(c.cause).rfind("Setting \"", 0) == 0;
    if (setting) {
      EXPECT_EQ(error.Headline().rfind(c.cause, 0), 0u) << c.name << ": " << error.Headline();
      EXPECT_NE(error.Cause().find("Nothing was sent to the controller"), std::string::npos)
          << c.name << ": " << error.Cause();
    } else {
      EXPECT_EQ(error.Headline(), error.Description()) << c.name;
      EXPECT_NE(error.Cause().find(c.cause), std::string::npos) << c.name << ": " << error.Cause();
    }
    EXPECT_EQ(harness.Frames(), c.frames) << c.name;
    EXPECT_FALSE(harness.Driver().Link()) << c.name;
    EXPECT_FALSE(harness.Serial().Connected()) << c.name;
    const std::vector<SerialEvent>& events = harness.Serial().Events();
    ASSERT_GE(events.size(), 2u);
    EXPECT_EQ(events[events.size() - 2].operation, SerialOperation::Clear) << c.name;
    EXPECT_EQ(events.back().operation, SerialOperation::Close) << c.name;
  }
}

TEST_F(Linking, LimitsOfTheSentValuesStillLink) {
  Store("Braking Delay", "255");
  Store("Max Step", "1000");
  Store("Set New Position Enable", "True");
  Store("Set New Position", "1000");
  controller.modeReply = "00";
  Driver().Link(true);
  EXPECT_EQ(Frames(), (std::vector<std::string>{":GM#", ":GD#", ":SDFF#", ":GR#", ":SP03E8#"}));
}

TEST_F(Linking, SettingsLoadedBeforeAFailureStayLoaded) {
  Store("Max Increment", "123");
  Store("Max Step", "not a number");
  EXPECT_THROW(Driver().Link(true), DriverError);
  EXPECT_EQ(Driver().MaxIncrement(), 123);
  EXPECT_EQ(Driver().MaxStep(), 0);
}

TEST_F(Linking, ACloseErrorInTheFailurePathIsReportedInstead) {
  Serial().SetResponder(ReplyTable({}));
  Serial().Fail(SerialOperation::Close, InjectedSerialFailure("close"));
  ExpectDriverError([&] { Driver().Link(true); }, errors::kSerialFailure, errors::kSerialSource,
                    "Injected serial failure: close");
  EXPECT_FALSE(Driver().Link());
}

TEST_F(Linking, ErrorsBeforeThePortOpensLeaveTheDriverUnlinked) {
  services.store->failingReads.insert("COM Port");
  ExpectDriverError([&] { Driver().Link(true); }, errors::kProfileFailure, errors::kProfileSource,
                    "Injected profile failure: read COM Port");
  EXPECT_FALSE(Driver().Link());

  services.store->failingReads.clear();
  Serial().Connected(true);
  Serial().Fail(SerialOperation::ReceiveTimeout, InjectedSerialFailure("timeout"));
  ExpectDriverError([&] { Driver().Link(true); }, errors::kSerialFailure, errors::kSerialSource,
                    "Injected serial failure: timeout");
  EXPECT_FALSE(Driver().Link());
}

TEST_F(Linking, AFlagInAnotherCaseCountsAsOn) {
  Store("Backlash Enable", "false");
  Store("Backlash Steps", "0020");
  Store("Final Direction", "in");  // not "In": outward
  LinkAbsolute(2000);
  Driver().Move(1000);  // inward against an outward final direction: overshoot to 980
  EXPECT_EQ(Frames(), (std::vector<std::string>{":GP#", ":FS#", ":FS#", ":SN03D4#", ":FG#"}));
}

}  // namespace
}  // namespace kavrel::testing
