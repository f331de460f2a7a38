// The entry rules: what a complete set of settings must hold for a link to
// take it, the choice words and their stored spelling, and that the rules and
// the link agree on every value.
#include "settings/entry_rules.h"

#include <gtest/gtest.h>

#include <map>

#include "errors/errors.h"
#include "support/focuser_fixture.h"

namespace kavrel::settings {
namespace {

using Texts = std::map<std::string, std::string>;

SettingTexts From(const Texts& texts) {
  return [texts](std::string_view key) {
    const auto found = texts.find(std::string(key));
    return found == texts.end() ? std::string() : found->second;
  };
}

std::vector<std::string> KeysOf(const std::vector<SettingProblem>& problems) {
  std::vector<std::string> keys;
  for (const SettingProblem& problem : problems) keys.push_back(problem.key);
  return keys;
}

enum class LinkOutcome { Links, Fails };
using enum LinkOutcome;

struct SetCase {
  const char* name;
  Texts texts;
  std::vector<std::string> refused;  // keys, in the order of the table
  LinkOutcome link;
};

// Each case also links a driver on the same store: a link fails on the
// first refused number it reads, naming that key. It reads no Min Step,
// takes any choice word, drops blanks around a number and lets a Max
// Increment above Max Step pass, so those refusals leave it linking.
TEST(EntryRules, RefuseWhatALinkWouldMisuseAndTheLinkFailsOnItToo) {
  const SetCase cases[] = {
      {"an empty store", {}, {}, Links},
      {"a sign and leading zeros",
       {{"Max Step", "+0400"}, {"Max Increment", "0400"}, {"Backlash Steps", "007"}},
       {},
       Links},
      {"blanks around a number", {{"Backlash Steps", " 100"}}, {"Backlash Steps"}, Links},
      {"blanks around the port", {{"COM Port", "2 "}}, {"COM Port"}, Links},
      {"letters in a number", {{"Backlash Steps", "abc"}}, {"Backlash Steps"}, Fails},
      {"a hash in a number", {{"Nudge Max Trys", "5#"}}, {"Nudge Max Trys"}, Fails},
      {"a fraction", {{"Nudge Range", "2.5"}}, {"Nudge Range"}, Fails},
      {"beyond 32 bits", {{"Max Increment", "123456789012"}}, {"Max Increment"}, Fails},
      // Max Step: 1 to what SN and GP carry in four hex digits.
      {"Max Step 1", {{"Max Step", "1"}, {"Max Increment", "1"}, {"Nudge Range", "0"}}, {}, Links},
      {"Max Step 65535", {{"Max Step", "65535"}}, {}, Links},
      {"Max Step 65536", {{"Max Step", "65536"}}, {"Max Step"}, Fails},
      {"Max Step 99999999", {{"Max Step", "99999999"}}, {"Max Step"}, Fails},
      {"Max Step 0", {{"Max Step", "0"}}, {"Max Step"}, Fails},
      {"Max Step -5", {{"Max Step", "-5"}}, {"Max Step"}, Fails},
      // Max Increment: 1 to Max Step.
      {"Max Increment at Max Step", {{"Max Increment", "40000"}}, {}, Links},
      {"Max Increment 1", {{"Max Increment", "1"}}, {}, Links},
      {"Max Increment 0", {{"Max Increment", "0"}}, {"Max Increment"}, Fails},
      {"Max Increment -3", {{"Max Increment", "-3"}}, {"Max Increment"}, Fails},
      {"Max Increment above Max Step", {{"Max Increment", "40001"}}, {"Max Increment"}, Links},
      {"Max Increment beyond any Max Step", {{"Max Increment", "65536"}}, {"Max Increment"}, Fails},
      {"the default Max Increment over a small Max Step",
       {{"Max Step", "500"}},
       {"Max Increment"},
       Links},
      // Backlash Steps and Nudge Range: 0 to 65535 steps.
      {"Backlash Steps limits", {{"Backlash Steps", "65535"}, {"Nudge Range", "65535"}}, {}, Links},
      {"Backlash Steps -9", {{"Backlash Steps", "-9"}}, {"Backlash Steps"}, Fails},
      {"Backlash Steps 999999", {{"Backlash Steps", "999999"}}, {"Backlash Steps"}, Fails},
      {"Nudge Range -1", {{"Nudge Range", "-1"}}, {"Nudge Range"}, Fails},
      {"Nudge Range 99999", {{"Nudge Range", "99999"}}, {"Nudge Range"}, Fails},
      // Nudge Max Trys: 0 (no correction) to 100.
      {"Nudge Max Trys limits", {{"Nudge Max Trys", "0"}}, {}, Links},
      {"Nudge Max Trys 100", {{"Nudge Max Trys", "100"}}, {}, Links},
      {"Nudge Max Trys -1", {{"Nudge Max Trys", "-1"}}, {"Nudge Max Trys"}, Fails},
      {"Nudge Max Trys 99999", {{"Nudge Max Trys", "99999"}}, {"Nudge Max Trys"}, Fails},
      // Braking Delay: SD's two hex digits.
      {"braking delay limits", {{"Braking Delay", "0"}}, {}, Links},
      {"braking delay 255", {{"Braking Delay", "255"}}, {}, Links},
      {"braking delay 256", {{"Braking Delay", "256"}}, {"Braking Delay"}, Fails},
      {"braking delay negative", {{"Braking Delay", "-1"}}, {"Braking Delay"}, Fails},
      // Set New Position: 0 to Max Step, while it is to be set.
      {"new position beyond Max Step, not to be set", {{"Set New Position", "50000"}}, {}, Links},
      {"new position at Max Step, to be set",
       {{"Set New Position", "1000"},
        {"Max Step", "1000"},
        {"Max Increment", "1000"},
        {"Set New Position Enable", "True"}},
       {},
       Links},
      {"new position beyond Max Step, to be set",
       {{"Set New Position", "1001"},
        {"Max Step", "1000"},
        {"Max Increment", "1000"},
        {"Set New Position Enable", "True"}},
       {"Set New Position"},
       Fails},
      {"new position negative, to be set",
       {{"Set New Position", "-1"}, {"Set New Position Enable", "True"}},
       {"Set New Position"},
       Fails},
      {"Max Step that does not convert hides the ranges up to it",
       {{"Max Step", "x"}, {"Set New Position", "-1"}, {"Set New Position Enable", "True"}},
       {"Max Step"},
       Fails},
      {"Max Step out of range hides the ranges up to it",
       {{"Max Step", "70000"}, {"Max Increment", "60000"}},
       {"Max Step"},
       Fails},
      // COM Port: from 1. A number that names no device is the serial
      // service's to refuse ("Port number 0 names no serial device"); this
      // test serial opens any, as --device makes every number open one.
      {"port 1 and the highest", {{"COM Port", "32767"}}, {}, Links},
      {"port beyond 16 bits", {{"COM Port", "32768"}}, {"COM Port"}, Fails},
      {"port 0", {{"COM Port", "0"}}, {"COM Port"}, Links},
      {"port -2", {{"COM Port", "-2"}}, {"COM Port"}, Links},
      // Min Step is not read by a link.
      {"Min Step over Max Step", {{"Min Step", "45000"}}, {}, Links},
      {"Min Step negative", {{"Min Step", "-1"}}, {"Min Step"}, Links},
      {"Min Step not a number", {{"Min Step", "#"}}, {"Min Step"}, Links},
      {"choice words in another case",
       {{"Final Direction", "in"}, {"Backlash Enable", "false"}},
       {"Backlash Enable", "Final Direction"},
       Links},
      {"choice words as stored",
       {{"Final Direction", "Out"}, {"Resolution", "(X2) Medium"}, {"Move In Speed", "Fast"}},
       {},
       Links},
  };
  for (const SetCase& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<SettingProblem> problems = CheckSettings(From(c.texts));
    EXPECT_EQ(KeysOf(problems), c.refused);

    kavrel::testing::DriverHarness harness;
    for (const auto& [key, text] : c.texts) harness.Store(key, text);
    try {
      harness.Driver().Link(true);
      EXPECT_EQ(c.link, Links) << "the link took what the rules refuse";
    } catch (const DriverError& error) {
      EXPECT_EQ(c.link, Fails) << "the link failed: " << error.Headline() << " " << error.Cause();
      EXPECT_FALSE(harness.Driver().Link());
      // The first key the link reads among the refused ones: the port while
      // opening, then the table's order, where Max Step's own problem goes
      // before a range up to it.
      std::string first;
      for (const std::string& key : c.refused) {
        if (key == kComPort || key == kMaxStep) first = key;
      }
      if (first.empty() && !c.refused.empty()) first = c.refused.front();
      EXPECT_NE(error.Headline().find(first), std::string::npos) << error.Headline();
    }
  }
}

struct RefusalCase {
  Texts texts;
  const char* refusal;  // of the first problem
};

// Every message gives the real range, never the 32-bit one.
TEST(EntryRules, ARefusalNamesTheKeyTheValueAndTheRealRange) {
  const RefusalCase cases[] = {
      {{{"Max Step", "4e4"}},
       "\"Max Step\" cannot be \"4e4\": it must be a whole number from 1 to 65535."},
      {{{"Max Step", "99999999"}},
       "\"Max Step\" cannot be \"99999999\": it must be a whole number from 1 to 65535."},
      {{{"Max Increment", "0"}},
       "\"Max Increment\" cannot be \"0\": it must be a whole number from 1 to Max Step "
       "(40000)."},
      {{{"Max Increment", "x"}, {"Max Step", "900"}},
       "\"Max Increment\" cannot be \"x\": it must be a whole number from 1 to Max Step (900)."},
      {{{"Backlash Steps", " 100"}},
       "\"Backlash Steps\" cannot be \" 100\": it must be a whole number from 0 to 65535, "
       "written without blanks."},
      {{{"Backlash Steps", "999999"}},
       "\"Backlash Steps\" cannot be \"999999\": it must be a whole number from 0 to 65535."},
      {{{"Nudge Max Trys", "-1"}},
       "\"Nudge Max Trys\" cannot be \"-1\": it must be a whole number from 0 to 100."},
      {{{"Nudge Range", "99999"}},
       "\"Nudge Range\" cannot be \"99999\": it must be a whole number from 0 to 65535."},
      {{{"Min Step", "-1"}},
       "\"Min Step\" cannot be \"-1\": it must be a whole number from 0 to 65535."},
      {{{"COM Port", "0"}},
       "\"COM Port\" cannot be \"0\": it must be a whole number from 1 to 32767."},
      {{{"Braking Delay", "300"}},
       "\"Braking Delay\" cannot be \"300\": it must be a whole number from 0 to 255."},
      // An empty text stands for the default, which is what the problem shows.
      {{{"Max Step", "100"}, {"Max Increment", "100"}, {"Set New Position Enable", "True"}},
       "\"Set New Position\" cannot be \"30000\": it must be a position from 0 to Max Step "
       "(100)."},
  };
  for (const RefusalCase& c : cases) {
    const auto problems = CheckSettings(From(c.texts));
    ASSERT_FALSE(problems.empty()) << c.refusal;
    EXPECT_EQ(problems.front().Refusal(), c.refusal);
  }
  const auto two = CheckSettings(From({{"Braking Delay", "300"}, {"Max Step", "4e4"}}));
  ASSERT_EQ(two.size(), 2u);
  EXPECT_EQ(DescribeProblems(two), two[0].Refusal() + "\n" + two[1].Refusal());
}

// The link's headline for a stored value the rules refuse.
TEST(EntryRules, AStoredValueOutOfItsRangeFailsTheLinkWithItsRange) {
  const std::pair<Texts, const char*> cases[] = {
      {{{"Max Step", "99999999"}},
       "Setting \"Max Step\" holds 99999999, which the controller cannot take: a whole number "
       "from 1 to 65535."},
      {{{"Max Increment", " -3"}},
       "Setting \"Max Increment\" holds -3, which the controller cannot take: a whole number "
       "from 1 to 65535."},
      {{{"Nudge Max Trys", "99999"}},
       "Setting \"Nudge Max Trys\" holds 99999, which the controller cannot take: a whole "
       "number from 0 to 100."},
  };
  for (const auto& [texts, headline] : cases) {
    kavrel::testing::DriverHarness harness;
    for (const auto& [key, text] : texts) harness.Store(key, text);
    try {
      harness.Driver().Link(true);
      ADD_FAILURE() << "linked with " << headline;
    } catch (const DriverError& error) {
      EXPECT_EQ(error.Number(), errors::kNotLinked);
      EXPECT_EQ(error.Headline(), headline);
      EXPECT_TRUE(harness.Frames().empty()) << "nothing goes out before the check";
    }
  }
}

TEST(EntryRules, ProblemsIntroducedLeaveOldOnesAlone) {
  const Texts before{{"Nudge Range", "x"}};
  Texts after = before;
  after["Backlash Steps"] = "5";
  EXPECT_TRUE(ProblemsIntroduced(From(before), From(after)).empty());
  after["Nudge Range"] = "y";  // still wrong, but another value
  EXPECT_EQ(KeysOf(ProblemsIntroduced(From(before), From(after))),
            std::vector<std::string>{"Nudge Range"});
  // A value wrong before stays its own problem when its range moves.
  const Texts wrongIncrement{{"Max Increment", "0"}};
  Texts higher = wrongIncrement;
  higher["Max Step"] = "30000";
  EXPECT_TRUE(ProblemsIntroduced(From(wrongIncrement), From(higher)).empty());
  // A change that makes other values unusable is their problem.
  const Texts loading{{"Set New Position Enable", "True"}};
  Texts lowered = loading;
  lowered["Max Step"] = "100";
  EXPECT_EQ(KeysOf(ProblemsIntroduced(From(loading), From(lowered))),
            (std::vector<std::string>{"Max Increment", "Set New Position"}));
}

TEST(EntryRules, EveryNumberKeyHasARangeAndNoChoiceKeyHasOne) {
  for (const Definition& definition : kAll) {
    EXPECT_EQ(RangeOf(definition.key).has_value(), !IsChoiceForm(definition.form))
        << definition.key;
    if (const auto range = RangeOf(definition.key)) {
      // Every default is in its range.
      EXPECT_TRUE(range->Holds(ToNumber(definition.key, definition.defaultText), 40000))
          << definition.key;
    }
  }
}

struct WordCase {
  Form form;
  const char* typed;
  const char* stored;  // nullptr: refused
};

TEST(EntryRules, ChoiceWordsInAnyCaseGiveTheStoredTextAndNothingElseIsTaken) {
  const WordCase cases[] = {
      {Form::Flag, "True", "True"},
      {Form::Flag, "false", "False"},
      {Form::Flag, "ON", "True"},
      {Form::Flag, "off", "False"},
      {Form::Flag, "Yes", "True"},
      {Form::Flag, "no", "False"},
      {Form::Flag, " on ", "True"},
      {Form::Flag, "1", nullptr},
      {Form::Flag, "y", nullptr},
      {Form::Flag, "", nullptr},
      {Form::Direction, "in", "In"},
      {Form::Direction, "OUT", "Out"},
      {Form::Direction, "Inward", "In"},
      {Form::Direction, "outward", "Out"},
      {Form::Direction, "i", nullptr},
      {Form::Direction, "inwards", nullptr},
      {Form::Speed, "slow", "Slow"},
      {Form::Speed, "MEDIUM", "Medium"},
      {Form::Speed, "Fast", "Fast"},
      {Form::Speed, "F", nullptr},
      {Form::Speed, "quick", nullptr},
      {Form::Resolution, "(x1) low", "(X1) Low"},
      {Form::Resolution, "X2", "(X2) Medium"},
      {Form::Resolution, "x4", "(X4) High"},
      {Form::Resolution, "low", "(X1) Low"},
      {Form::Resolution, "Medium", "(X2) Medium"},
      {Form::Resolution, "HIGH", "(X4) High"},
      {Form::Resolution, "high (x4)", "(X4) High"},
      {Form::Resolution, "M", nullptr},
      {Form::Resolution, "X3", nullptr},
      {Form::Resolution, "(X2)", nullptr},
  };
  for (const WordCase& c : cases) {
    SCOPED_TRACE(c.typed);
    const std::optional<std::string_view> stored = CanonicalWord(c.form, c.typed);
    if (c.stored == nullptr) {
      EXPECT_FALSE(stored.has_value()) << *stored;
    } else {
      ASSERT_TRUE(stored.has_value());
      EXPECT_EQ(*stored, c.stored);
      // What is stored means to the link what the word says.
      EXPECT_TRUE(CheckSettings(From({{c.form == Form::Flag        ? "Backlash Enable"
                                       : c.form == Form::Direction ? "Final Direction"
                                       : c.form == Form::Speed     ? "Move In Speed"
                                                                   : "Resolution",
                                       std::string(*stored)}}))
                      .empty());
    }
  }
  EXPECT_EQ(StoredWords(Form::Resolution),
            (std::vector<std::string_view>{"(X1) Low", "(X2) Medium", "(X4) High"}));
  EXPECT_EQ(StoredWords(Form::Direction), (std::vector<std::string_view>{"In", "Out"}));
}

// The words `kavrel config` shows for a value are accepted back and mean it.
TEST(EntryRules, TheWordsShownForAValueAreTakenBackAsThatValue) {
  for (const Definition& definition : kAll) {
    if (!IsChoiceForm(definition.form)) continue;
    for (std::string_view stored : StoredWords(definition.form)) {
      const std::string shown = Describe(definition, stored);
      const auto back = CanonicalWord(definition.form, shown);
      ASSERT_TRUE(back.has_value()) << definition.key << ": " << shown;
      EXPECT_EQ(*back, stored) << definition.key << ": " << shown;
    }
  }
}

TEST(EntryRules, OnlyMinStepIsUnused) {
  for (const Definition& definition : kAll) {
    EXPECT_EQ(IsUnused(definition.key), definition.key == kMinStep) << definition.key;
  }
}

}  // namespace
}  // namespace kavrel::settings
