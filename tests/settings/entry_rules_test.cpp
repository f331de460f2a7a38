// The entry rules: what a complete set of settings must hold for a link to
// take it, the choice words and their stored spelling, and that the rules and
// the link agree on every value.
#include "settings/entry_rules.h"

#include <gtest/gtest.h>

#include <map>

#include "driver/errors.h"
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

struct SetCase {
  const char* name;
  Texts texts;
  std::vector<std::string> refused;  // keys, in the order of the table
};

// Each case also links a driver on the same store: it fails exactly when the
// rules refuse something other than Min Step, and names the same key.
TEST(EntryRules, RefuseExactlyWhatMakesALinkFail) {
  const SetCase cases[] = {
      {"an empty store", {}, {}},
      {"numbers with blanks, signs and leading zeros",
       {{"Max Step", " +0400 "}, {"Backlash Steps", "-5"}},
       {}},
      {"letters in a number", {{"Backlash Steps", "abc"}}, {"Backlash Steps"}},
      {"a hash in a number", {{"Nudge Max Trys", "5#"}}, {"Nudge Max Trys"}},
      {"a fraction", {{"Nudge Range", "2.5"}}, {"Nudge Range"}},
      {"beyond 32 bits", {{"Max Increment", "123456789012"}}, {"Max Increment"}},
      {"32-bit limits", {{"Max Increment", "2147483647"}, {"Backlash Steps", "-2147483648"}}, {}},
      {"braking delay limits", {{"Braking Delay", "0"}}, {}},
      {"braking delay 255", {{"Braking Delay", "255"}}, {}},
      {"braking delay 256", {{"Braking Delay", "256"}}, {"Braking Delay"}},
      {"braking delay negative", {{"Braking Delay", "-1"}}, {"Braking Delay"}},
      {"new position beyond Max Step, not to be set", {{"Set New Position", "50000"}}, {}},
      {"new position at Max Step, to be set",
       {{"Set New Position", "1000"}, {"Max Step", "1000"}, {"Set New Position Enable", "True"}},
       {}},
      {"new position beyond Max Step, to be set",
       {{"Set New Position", "1001"}, {"Max Step", "1000"}, {"Set New Position Enable", "True"}},
       {"Set New Position"}},
      {"new position negative, to be set",
       {{"Set New Position", "-1"}, {"Set New Position Enable", "True"}},
       {"Set New Position"}},
      {"Max Step that does not convert hides the position's range",
       {{"Max Step", "x"}, {"Set New Position", "-1"}, {"Set New Position Enable", "True"}},
       {"Max Step"}},
      {"port beyond 16 bits", {{"COM Port", "32768"}}, {"COM Port"}},
      {"port 0", {{"COM Port", "0"}}, {}},
      {"Min Step over Max Step", {{"Min Step", "45000"}}, {}},
      {"Min Step not a number", {{"Min Step", "#"}}, {"Min Step"}},
      {"choice words in another case",
       {{"Final Direction", "in"}, {"Backlash Enable", "false"}},
       {"Backlash Enable", "Final Direction"}},
      {"choice words as stored",
       {{"Final Direction", "Out"}, {"Resolution", "(X2) Medium"}, {"Move In Speed", "Fast"}},
       {}},
  };
  for (const SetCase& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<SettingProblem> problems = CheckSettings(From(c.texts));
    EXPECT_EQ(KeysOf(problems), c.refused);

    // The link on the same stored texts. Choice words never fail it, and
    // Min Step is not read; "COM Port" fails the opening of the port.
    kavrel::testing::DriverHarness harness;
    for (const auto& [key, text] : c.texts) harness.Store(key, text);
    bool linkShouldFail = false;
    for (const std::string& key : c.refused) {
      const Definition& definition = Get(key);
      if (key != kMinStep && !IsChoiceForm(definition.form)) linkShouldFail = true;
    }
    try {
      harness.Driver().Link(true);
      EXPECT_FALSE(linkShouldFail) << "the link took what the rules refuse";
    } catch (const DriverError& error) {
      EXPECT_TRUE(linkShouldFail) << "the rules accept what fails the link: " << error.Headline()
                                  << " " << error.Cause();
      ASSERT_FALSE(c.refused.empty());
      EXPECT_NE(error.Headline().find("\"" + c.refused.front() + "\""), std::string::npos)
          << error.Headline();
    }
  }
}

TEST(EntryRules, ARefusalNamesTheKeyTheValueAndWhatIsAccepted) {
  const auto problems = CheckSettings(From({{"Braking Delay", " 300"}, {"Max Step", "4e4"}}));
  ASSERT_EQ(problems.size(), 2u);
  EXPECT_EQ(problems[0].Refusal(),
            "\"Max Step\" cannot be \"4e4\": it must be a whole number from -2147483648 to "
            "2147483647.");
  EXPECT_EQ(problems[1].Refusal(),
            "\"Braking Delay\" cannot be \" 300\": it must be a whole number from 0 to 255.");
  EXPECT_EQ(DescribeProblems(problems), problems[0].Refusal() + "\n" + problems[1].Refusal());
  // An empty text stands for the default, which is what the problem shows.
  const auto position =
      CheckSettings(From({{"Max Step", "100"}, {"Set New Position Enable", "True"}}));
  ASSERT_EQ(position.size(), 1u);
  EXPECT_EQ(position[0].Refusal(),
            "\"Set New Position\" cannot be \"30000\": it must be a position from 0 to Max Step "
            "(100).");
}

TEST(EntryRules, ProblemsIntroducedLeaveOldOnesAlone) {
  const Texts before{{"Nudge Range", "x"}};
  Texts after = before;
  after["Backlash Steps"] = "5";
  EXPECT_TRUE(ProblemsIntroduced(From(before), From(after)).empty());
  after["Nudge Range"] = "y";  // still wrong, but another value
  EXPECT_EQ(KeysOf(ProblemsIntroduced(From(before), From(after))),
            std::vector<std::string>{"Nudge Range"});
  // A change that makes another stored value unusable is its problem.
  const Texts loading{{"Set New Position Enable", "True"}};
  Texts lowered = loading;
  lowered["Max Step"] = "100";
  EXPECT_EQ(KeysOf(ProblemsIntroduced(From(loading), From(lowered))),
            std::vector<std::string>{"Set New Position"});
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
