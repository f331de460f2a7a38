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

TEST(ConfigCommandTest, SetStoresTheTextExactly) {
  CliTestHost host;
  ASSERT_EQ(host.Run({"config", "set", "Move In Speed", "Fast"}), 0) << host.err.str();
  EXPECT_EQ(host.services.store->Stored("Move In Speed"), "Fast");
  EXPECT_EQ(host.err.str(), "");
}

struct WarningCase {
  const char* name;
  const char* key;
  const char* value;
  const char* warning;  // "" for none
};

class ConfigSetWarningTest : public ::testing::TestWithParam<WarningCase> {};

TEST_P(ConfigSetWarningTest, StoresAsGivenAndWarnsWhenTheFormWillNotReadIt) {
  CliTestHost host;
  ASSERT_EQ(host.Run({"config", "set", GetParam().key, GetParam().value}), 0);
  EXPECT_EQ(host.services.store->Stored(GetParam().key), GetParam().value);
  if (std::string(GetParam().warning).empty()) {
    EXPECT_EQ(host.err.str(), "");
  } else {
    EXPECT_THAT(host.err.str(), ::testing::StartsWith("warning: "));
    EXPECT_THAT(host.err.str(), HasSubstr(GetParam().warning));
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cli, ConfigSetWarningTest,
    ::testing::Values(
        WarningCase{"NumberWithJunk", "Max Step", "12x", "Setting \"Max Step\" holds \"12x\""},
        WarningCase{"NumberBeyond32Bits", "Max Step", "99999999999", "not a whole number"},
        WarningCase{"PortBeyond16Bits", "COM Port", "40000", "from -32768 to 32767"},
        WarningCase{"NumberWithBlanks", "Max Step", " 300 ", ""},
        WarningCase{"FlagInLowerCase", "Backlash Enable", "false",
                    "\"false\" is not one of \"True\", \"False\"; it counts as on"},
        WarningCase{"Direction", "Final Direction", "Out", ""},
        WarningCase{"Empty", "Backlash Steps", "", "an empty value means the default, \"0\""}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ConfigCommandTest, PortMapsANumberToADevice) {
  CliTestHost host;
  ASSERT_EQ(host.Run({"config", "port", "3", "/dev/ttyUSB0"}), 0) << host.err.str();
  EXPECT_EQ(host.ports.at(3), "/dev/ttyUSB0");
}

}  // namespace
}  // namespace kavrel::cli::testing
