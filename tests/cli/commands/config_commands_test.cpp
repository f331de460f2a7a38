// kavrel config: showing, setting and the port table, on the in-memory store.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "cli_test_host.h"
#include "settings/settings.h"

namespace kavrel::cli::testing {
namespace {

using ::testing::HasSubstr;

TEST(ConfigCommandTest, JsonGivesEverySettingsStoredTextAndValueInEffect) {
  CliTestHost host;
  host.services.store->Store("Backlash Steps", "0100");
  host.services.store->Store("Final Direction", "Out");
  host.services.store->Store("Nudge Enable", "false");  // anything but "False" is on
  host.services.store->Store("Resolution", "High");     // not a known text: counts as (X4) High
  host.services.store->Store("Max Step", "4e4");
  host.ports[3] = "/dev/ttyUSB0";
  ASSERT_EQ(host.Run({"config", "--json"}), 0) << host.err.str();
  const auto document = nlohmann::ordered_json::parse(host.out.str());
  const auto& values = document["Settings"];
  ASSERT_EQ(values.size(), 17u);
  size_t index = 0;
  for (const auto& item : values.items()) {
    EXPECT_EQ(item.key(), settings::kAll[index++].key);
  }
  using Json = nlohmann::ordered_json;
  const std::pair<const char*, Json> expected[] = {
      {"Backlash Steps", Json{{"Stored", "0100"}, {"InEffect", 100}}},
      {"Final Direction", Json{{"Stored", "Out"}, {"InEffect", "Out"}}},
      {"COM Port", Json{{"Stored", ""}, {"InEffect", 1}}},  // never written: the default
      {"Nudge Enable", Json{{"Stored", "false"}, {"InEffect", true}}},
      {"Backlash Enable", Json{{"Stored", ""}, {"InEffect", false}}},
      {"Resolution", Json{{"Stored", "High"}, {"InEffect", "(X4) High"}}},
      {"Move In Speed", Json{{"Stored", ""}, {"InEffect", "Slow"}}},
  };
  for (const auto& [key, entry] : expected) EXPECT_EQ(values[key], entry) << key;
  EXPECT_EQ(values["Max Step"]["InEffect"], nullptr);
  EXPECT_THAT(values["Max Step"]["Problem"].get<std::string>(), HasSubstr("\"4e4\""));
  EXPECT_EQ(document["PortTable"], (Json{{"3", "/dev/ttyUSB0"}}));
  EXPECT_TRUE(document["Profile"].is_string());
  EXPECT_TRUE(host.Frames().empty());  // no link
}

TEST(ConfigCommandTest, TextShowsStoredTextAndValueInEffect) {
  CliTestHost host;
  host.services.store->Store("Backlash Steps", "0100");
  host.ports[3] = "/dev/ttyUSB0";
  ASSERT_EQ(host.Run({"config"}), 0) << host.err.str();
  const std::string out = host.out.str();
  EXPECT_THAT(out, HasSubstr("Backlash Steps           \"0100\"              100\n"));
  EXPECT_THAT(out, HasSubstr("Max Step                 (not set)           40000\n"));
  EXPECT_THAT(out, HasSubstr("Resolution               (not set)           low (X1)\n"));
  EXPECT_THAT(out, HasSubstr("3 -> /dev/ttyUSB0"));
}

TEST(ConfigCommandTest, AStoreThatFailsPrintsItsErrorAndNoHalfTable) {
  CliTestHost host;
  host.services.store->failingReads.insert("Nudge Range");
  EXPECT_EQ(host.Run({"config"}), 1);
  EXPECT_EQ(host.out.str(), "");
  EXPECT_THAT(host.err.str(), HasSubstr("error: Injected profile failure: read Nudge Range"));
}

// What `config set` stores for an entered value, or that it refuses it
// (exit 2, nothing stored, the key, the value and what is accepted named).
struct EntryCase {
  const char* name;
  std::vector<std::pair<std::string, std::string>> stored;  // before the command
  const char* key;
  const char* value;
  const char* expected;  // what is stored; nullptr: refused
  const char* message;   // a part of stderr when refused, of stdout when accepted
};

class ConfigSetEntryTest : public ::testing::TestWithParam<EntryCase> {};

TEST_P(ConfigSetEntryTest, StoresTheCanonicalTextOrRefusesNamingWhatIsAccepted) {
  const EntryCase& c = GetParam();
  CliTestHost host;
  for (const auto& [key, text] : c.stored) host.services.store->Store(key, text);
  const auto before = host.services.store->Stored(c.key);
  const size_t writesBefore = host.services.store->WriteNames().size();
  const int exitCode = host.Run({"config", "set", c.key, c.value});
  if (c.expected == nullptr) {
    EXPECT_EQ(exitCode, 2) << host.out.str();
    EXPECT_EQ(host.services.store->WriteNames().size(), writesBefore);
    EXPECT_EQ(host.services.store->Stored(c.key), before);
    EXPECT_THAT(host.err.str(), ::testing::StartsWith("error: "));
    EXPECT_THAT(host.err.str(), HasSubstr(c.message));
    EXPECT_THAT(host.err.str(), HasSubstr("Nothing was stored"));
  } else {
    ASSERT_EQ(exitCode, 0) << host.err.str();
    EXPECT_EQ(host.services.store->Stored(c.key), c.expected);
    EXPECT_EQ(host.err.str(), "");
    EXPECT_THAT(host.out.str(), HasSubstr(c.message));
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cli, ConfigSetEntryTest,
    ::testing::Values(
        // Numbers: stored as typed when the link can take them.
        EntryCase{"NumberAsTyped",
                  {{"Max Increment", "300"}},
                  "Max Step",
                  "0300",
                  "0300",
                  "(in effect at the next link: 300)"},
        EntryCase{"NumberWithBlanks",
                  {},
                  "Backlash Steps",
                  " 100",
                  nullptr,
                  "\"Backlash Steps\" cannot be \" 100\": it must be a whole number from 0 to "
                  "65535, written without blanks."},
        EntryCase{
            "EmptyMeansTheDefault", {{"Backlash Steps", "7"}}, "Backlash Steps", "", "", "0)"},
        EntryCase{"NumberWithLetters",
                  {},
                  "Backlash Steps",
                  "abc",
                  nullptr,
                  "\"Backlash Steps\" cannot be \"abc\": it must be a whole number"},
        EntryCase{"NumberBeyond32Bits",
                  {},
                  "Max Increment",
                  "123456789012",
                  nullptr,
                  "it must be a whole number from 1 to Max Step (40000)."},
        EntryCase{"NumberWithHash",
                  {},
                  "Nudge Range",
                  "2#",
                  nullptr,
                  "it must be a whole number from 0 to 65535."},
        EntryCase{"PortBeyond16Bits",
                  {},
                  "COM Port",
                  "40000",
                  nullptr,
                  "\"COM Port\" cannot be \"40000\": it must be a whole number from 1 to 32767."},
        EntryCase{"PortZero", {}, "COM Port", "0", nullptr, "from 1 to 32767"},
        // The ranges the driver's use gives each number.
        EntryCase{
            "MaxStepBeyondFourHexDigits",
            {},
            "Max Step",
            "99999999",
            nullptr,
            "\"Max Step\" cannot be \"99999999\": it must be a whole number from 1 to 65535."},
        EntryCase{"MaxStepNegative", {}, "Max Step", "-5", nullptr, "from 1 to 65535"},
        EntryCase{"MaxIncrementZero", {}, "Max Increment", "0", nullptr, "from 1 to Max Step"},
        EntryCase{"MaxIncrementNegative", {}, "Max Increment", "-3", nullptr, "from 1 to Max Step"},
        EntryCase{"MaxIncrementAtMaxStep", {}, "Max Increment", "40000", "40000", "40000"},
        EntryCase{"BacklashNegative", {}, "Backlash Steps", "-9", nullptr, "from 0 to 65535"},
        EntryCase{"BacklashHuge", {}, "Backlash Steps", "999999", nullptr, "from 0 to 65535"},
        EntryCase{"NudgeRangeNegative", {}, "Nudge Range", "-1", nullptr, "from 0 to 65535"},
        EntryCase{"NudgeTrysHuge", {}, "Nudge Max Trys", "99999", nullptr, "from 0 to 100"},
        EntryCase{"NudgeTrysNegative", {}, "Nudge Max Trys", "-1", nullptr, "from 0 to 100"},
        EntryCase{"MaxStepBelowTheIncrement",
                  {},
                  "Max Step",
                  "5000",
                  nullptr,
                  "\"Max Step\" cannot be \"5000\": the default \"Max Increment\" \"10000\" would "
                  "then fail the next link"},
        EntryCase{"BrakingDelayAtItsLimit", {}, "Braking Delay", "255", "255", "255"},
        EntryCase{"BrakingDelayBeyondTwoHexDigits",
                  {},
                  "Braking Delay",
                  "256",
                  nullptr,
                  "\"Braking Delay\" cannot be \"256\": it must be a whole number from 0 to 255."},
        EntryCase{"BrakingDelayNegative", {}, "Braking Delay", "-1", nullptr, "from 0 to 255"},
        // Set New Position counts only while the next link is to load it.
        EntryCase{
            "NewPositionBeyondMaxStepUnused", {}, "Set New Position", "50000", "50000", "50000"},
        EntryCase{"NewPositionBeyondMaxStepToBeLoaded",
                  {{"Set New Position Enable", "True"}},
                  "Set New Position",
                  "50000",
                  nullptr,
                  "\"Set New Position\" cannot be \"50000\": it must be a position from 0 to Max "
                  "Step (40000)."},
        EntryCase{"EnablingAPositionBeyondMaxStep",
                  {{"Set New Position", "50000"}},
                  "Set New Position Enable",
                  "yes",
                  nullptr,
                  "a position from 0 to Max Step (40000)"},
        EntryCase{
            "MaxStepBelowThePositionToBeLoaded",
            {{"Set New Position Enable", "True"}, {"Max Increment", "100"}},
            "Max Step",
            "100",
            nullptr,
            "\"Max Step\" cannot be \"100\": the default \"Set New Position\" \"30000\" would "
            "then fail the next link"},
        EntryCase{"AnotherKeyAlreadyWrongDoesNotBlock",
                  {{"Nudge Range", "x"}},
                  "Backlash Steps",
                  "5",
                  "5",
                  "5"},
        // Min Step is kept, never checked against Max Step, and said to be unused.
        EntryCase{"MinStepOverMaxStep",
                  {},
                  "Min Step",
                  "45000",
                  "45000",
                  "45000 (not used by the driver)"},
        // Choice words in any letter case, stored in the spelling the link reads.
        EntryCase{"DirectionShortLowerCase", {}, "Final Direction", "in", "In", "inward"},
        EntryCase{"DirectionAsShown", {}, "Final Direction", "OUTWARD", "Out", "outward"},
        EntryCase{"DirectionUnknown",
                  {},
                  "Final Direction",
                  "sideways",
                  nullptr,
                  "\"Final Direction\" cannot be \"sideways\": it takes one of In, Out, inward, "
                  "outward (in any letter case)."},
        EntryCase{"SpeedLowerCase", {}, "Move In Speed", "fast", "Fast", "fast"},
        EntryCase{"SpeedAbbreviated", {}, "Move Out Speed", "F", nullptr, "Slow, Medium, Fast"},
        EntryCase{"ResolutionByFactor", {}, "Resolution", "x2", "(X2) Medium", "medium (X2)"},
        EntryCase{"ResolutionByName", {}, "Resolution", "High", "(X4) High", "high (X4)"},
        EntryCase{
            "ResolutionStoredTextInOtherCase", {}, "Resolution", "(x1) low", "(X1) Low", "low"},
        EntryCase{"ResolutionAbbreviated",
                  {},
                  "Resolution",
                  "M",
                  nullptr,
                  "low, medium, high, X1, X2, X4"},
        EntryCase{"FlagLowerCase", {}, "Backlash Enable", "false", "False", "off"},
        EntryCase{"FlagOn", {}, "Nudge Enable", "On", "True", "on"},
        EntryCase{"FlagNo", {}, "Nudge With Braking", "NO", "False", "off"},
        EntryCase{
            "FlagDigit", {}, "Backlash Enable", "1", nullptr, "True, False, on, off, yes, no"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ConfigCommandTest, ShowSaysMinStepIsUnused) {
  CliTestHost host;
  ASSERT_EQ(host.Run({"config"}), 0) << host.err.str();
  EXPECT_THAT(host.out.str(), HasSubstr("Min Step                 (not set)           20000 (not "
                                        "used by the driver)\n"));
}

TEST(ConfigCommandTest, PortMapsANumberToADevice) {
  CliTestHost host;
  ASSERT_EQ(host.Run({"config", "port", "3", "/dev/ttyUSB0"}), 0) << host.err.str();
  EXPECT_EQ(host.ports.at(3), "/dev/ttyUSB0");
}

}  // namespace
}  // namespace kavrel::cli::testing
