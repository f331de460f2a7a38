// Parsing, help and exit statuses of the command line, before any command
// reaches the driver.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <utility>

#include "cli_test_host.h"

namespace kavrel::cli::testing {
namespace {

struct UsageCase {
  const char* name;
  std::vector<std::string> arguments;
};

class UsageErrorTest : public ::testing::TestWithParam<UsageCase> {};

TEST_P(UsageErrorTest, ExitsTwoWithAHintAndSendsNothing) {
  CliTestHost host;
  EXPECT_EQ(host.Run(GetParam().arguments), 2);
  EXPECT_NE(host.err.str().find("error: "), std::string::npos) << host.err.str();
  EXPECT_NE(host.err.str().find("--help"), std::string::npos) << host.err.str();
  EXPECT_TRUE(host.Frames().empty());
  EXPECT_EQ(host.out.str(), "");
}

INSTANTIATE_TEST_SUITE_P(
    Cli, UsageErrorTest,
    ::testing::Values(UsageCase{"NoCommand", {}}, UsageCase{"UnknownCommand", {"spin"}},
                      UsageCase{"UnknownOption", {"--bogus", "status"}},
                      UsageCase{"MoveWithoutTarget", {"move"}},
                      UsageCase{"MoveTargetNotANumber", {"move", "abc"}},
                      UsageCase{"MoveTargetBeyond32Bits", {"move", "99999999999"}},
                      UsageCase{"MoveTwoTargets", {"move", "1", "2"}},
                      UsageCase{"ConfigSetWithoutValue", {"config", "set", "Max Step"}},
                      UsageCase{"ConfigSetUnknownKey", {"config", "set", "Max Steps", "100"}},
                      UsageCase{"ConfigPortNotANumber", {"config", "port", "x", "/dev/ttyUSB0"}},
                      UsageCase{"ConfigPortBeyond16Bits", {"config", "port", "40000", "/dev/x"}},
                      UsageCase{"DeviceWithoutPath", {"status", "--device"}}),
    [](const auto& info) { return std::string(info.param.name); });

class HelpTest : public ::testing::TestWithParam<std::vector<std::string>> {};

TEST_P(HelpTest, AnswersOnStandardOutputAndExitsZero) {
  CliTestHost host;
  EXPECT_EQ(host.Run(GetParam()), 0);
  EXPECT_NE(host.out.str().find("Usage"), std::string::npos) << host.out.str();
  EXPECT_TRUE(host.Frames().empty());
}

INSTANTIATE_TEST_SUITE_P(Cli, HelpTest,
                         ::testing::Values(std::vector<std::string>{"--help"},
                                           std::vector<std::string>{"status", "--help"},
                                           std::vector<std::string>{"move", "--help"},
                                           std::vector<std::string>{"halt", "--help"},
                                           std::vector<std::string>{"config", "--help"},
                                           std::vector<std::string>{"config", "set", "--help"},
                                           std::vector<std::string>{"config", "port", "--help"}));

TEST(CommandLineTest, AnUnknownCommandIsNamed) {
  CliTestHost host;
  EXPECT_EQ(host.Run({"spin"}), 2);
  EXPECT_NE(host.err.str().find("error: unknown command 'spin'"), std::string::npos)
      << host.err.str();
}

TEST(CommandLineTest, HelpOfACommandDescribesThatCommand) {
  CliTestHost host;
  ASSERT_EQ(host.Run({"move", "--help"}), 0);
  EXPECT_NE(host.out.str().find("signed step count"), std::string::npos) << host.out.str();
}

TEST(CommandLineTest, GlobalOptionsAreTakenBeforeAndAfterTheCommand) {
  CliTestHost host;
  host.Run({"--profile", "/tmp/p", "config", "--device", "/dev/pts/7", "--json", "--trace"});
  ASSERT_TRUE(host.lastOptions);
  EXPECT_EQ(host.lastOptions->profileDirectory, "/tmp/p");
  EXPECT_EQ(host.lastOptions->devicePath, "/dev/pts/7");
  EXPECT_TRUE(host.lastOptions->json);
  EXPECT_TRUE(host.lastOptions->trace);
}

TEST(CommandLineTest, AnUnknownSettingSuggestsTheNearestKeyOrListsThemAll) {
  CliTestHost host;
  ASSERT_EQ(host.Run({"config", "set", "Backlash", "100"}), 2);
  EXPECT_NE(host.err.str().find("\"Backlash\" is not a setting"), std::string::npos);
  EXPECT_NE(host.err.str().find("did you mean \"Backlash Steps\"?"), std::string::npos)
      << host.err.str();
  EXPECT_TRUE(host.services.store->values.empty());
  // Nothing near: every key is listed.
  CliTestHost far;
  ASSERT_EQ(far.Run({"config", "set", "Temperature", "100"}), 2);
  EXPECT_NE(far.err.str().find("\"COM Port\", \"Backlash Steps\""), std::string::npos);
  EXPECT_NE(far.err.str().find("\"Resolution\""), std::string::npos);
  // A key in another letter case is that key, and is shown as it is spelt.
  CliTestHost lower;
  ASSERT_EQ(lower.Run({"config", "set", "backlash steps", "100"}), 0) << lower.err.str();
  EXPECT_EQ(lower.services.store->Stored("Backlash Steps"), "100");
  EXPECT_NE(lower.out.str().find("Backlash Steps = \"100\""), std::string::npos) << lower.out.str();
}

// Numbers on the command line are decimal: what each text gives, or that it
// is refused as bad usage with what is accepted.
TEST(CommandLineTest, NumbersAreDecimalAndAnythingElseIsBadUsage) {
  struct Case {
    std::vector<std::string> arguments;
    std::optional<std::string> sent;  // the target frame a move sends; nullopt: refused
  };
  const Case moves[] = {
      {{"move", "100"}, ":SN0064#"},         {{"move", "0100"}, ":SN0064#"},  // not octal
      {{"move", "+7"}, ":SN0007#"},          {{"move", "40000"}, ":SN9C40#"},
      {{"move", "0x10"}, std::nullopt},      {{"move", ""}, std::nullopt},
      {{"move", "12abc"}, std::nullopt},     {{"move", "1e3"}, std::nullopt},
      {{"move", " 5"}, std::nullopt},        {{"move", "5 "}, std::nullopt},
      {{"move", "0b11"}, std::nullopt},      {{"move", "1_000"}, std::nullopt},
      {{"move", "--", "+-1"}, std::nullopt}, {{"move", "2147483648"}, std::nullopt},
  };
  for (const Case& c : moves) {
    CliTestHost host;
    host.replies = {
        {":GM#", "01#"}, {":GP#", "0000#"}, {":GD#", "05#"}, {":GR#", "L#"}, {":GI#", "00#"}};
    const int status = host.Run(c.arguments);
    const std::string shown = c.arguments.back();
    if (c.sent) {
      EXPECT_EQ(status, 0) << shown << ": " << host.err.str();
      EXPECT_THAT(host.Frames(), ::testing::Contains(*c.sent)) << shown;
    } else {
      EXPECT_EQ(status, 2) << shown;
      EXPECT_NE(host.err.str().find("error: N: \"" + shown +
                                    "\" is not a decimal whole number from -2147483648 to "
                                    "2147483647 (digits 0-9, optionally signed)"),
                std::string::npos)
          << host.err.str();
      EXPECT_TRUE(host.Frames().empty()) << shown;
    }
  }
  const std::pair<std::string, std::optional<int16_t>> ports[] = {
      {"010", 10},
      {"1", 1},
      {"32767", 32767},
      {"0x3", std::nullopt},
      {"", std::nullopt},
      {"3.", std::nullopt},
      {"32768", std::nullopt},
      {"0", std::nullopt},
      {"-3", std::nullopt},
  };
  for (const auto& [text, port] : ports) {
    CliTestHost host;
    const int status = host.Run({"config", "port", "--", text, "/dev/ttyUSB0"});
    if (port) {
      EXPECT_EQ(status, 0) << text << ": " << host.err.str();
      EXPECT_EQ(host.ports, (std::map<int16_t, std::string>{{*port, "/dev/ttyUSB0"}})) << text;
    } else {
      EXPECT_EQ(status, 2) << text;
      EXPECT_NE(host.err.str().find("is not a decimal whole number from 1 to 32767"),
                std::string::npos)
          << host.err.str();
      EXPECT_TRUE(host.ports.empty()) << text;
    }
  }
}

}  // namespace
}  // namespace kavrel::cli::testing
