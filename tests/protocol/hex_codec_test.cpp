#include "protocol/hex_codec.h"

#include <gtest/gtest.h>

#include <climits>
#include <optional>
#include <string>
#include <utility>

#include "protocol/commands.h"

namespace kavrel {
namespace {

struct FormatCase {
  int32_t value;
  int32_t width;
  const char* expected;
};

TEST(HexCodec, FormatPadsToWidthAndNeverCuts) {
  const FormatCase cases[] = {
      {255, 2, "FF"},
      {256, 2, "100"},
      {10, 4, "000A"},
      {0, 4, "0000"},
      {0, 0, "0"},
      {-1, 4, "FFFFFFFF"},
      {-40, 4, "FFFFFFD8"},
      {70000, 4, "11170"},
      {300, 2, "12C"},
      {5, 2, "05"},
      {30000, 4, "7530"},
      {INT_MAX, 0, "7FFFFFFF"},
      {INT_MIN, 0, "80000000"},
      {1, -3, "1"},
      {1, 10, "0000000001"},
  };
  for (const FormatCase& c : cases) {
    EXPECT_EQ(FormatHex(c.value, c.width), c.expected) << c.value << ", " << c.width;
  }
}

struct ParseCase {
  std::string text;
  int32_t expected;
};

TEST(HexCodec, ParseReadsUpperCaseDigitsAndGivesZeroForAnythingElse) {
  const ParseCase cases[] = {
      {"0FA0", 4000},
      {"FF", 255},
      {"", 0},
      {"7FFFFFFF", 2147483647},
      {"80000000", 0},  // beyond 32-bit signed
      {"FFFFFFFF", 0},
      {"ff", 799},  // lower case counts code minus 55: 42 and 47
      {"1 ", 0},    // a blank cannot be read
      {"G", 16},
      {":", 3},
      {"-1", 0},
      {"+1", 0},
      {"1.5", 0},
      {"#", 0},
      {std::string(200, '0') + "FF", 255},
      {"\xFF", 200},  // a code-page byte above 127 still counts its code minus 55
  };
  for (const ParseCase& c : cases) EXPECT_EQ(ParseHex(c.text), c.expected) << '"' << c.text << '"';
}

TEST(HexCodec, ANumberReplyIsUpperCaseDigitsWithinThirtyTwoBits) {
  const std::pair<std::string, bool> cases[] = {
      {"0FA0", true},
      {"0", true},
      {"7FFFFFFF", true},
      {"007FFFFFFF", true},  // padding zeros do not count
      {std::string(255, '0') + "1", true},
      {std::string(256, '0') + "1", false},  // more places than ParseHex reads
      {"", false},
      {"80000000", false},
      {"FFFFFFFF", false},
      {"100000000", false},
      {"ff", false},
      {"G", false},
      {"1 ", false},
      {" 1", false},
      {"-1", false},
      {"!!", false},
      {std::string("\xff\x00ZZ", 4), false},
  };
  for (const auto& [text, number] : cases)
    EXPECT_EQ(IsHexNumber(text), number) << '"' << text << '"';
}

TEST(HexCodec, APositionIsANumberReplyOrTheEightDigitFormOfANegativeTarget) {
  const std::pair<std::string, std::optional<int32_t>> cases[] = {
      {"0FA0", 4000},
      {"0064", 100},
      {"7FFFFFFF", 2147483647},
      {"FFFFFFF6", -10},  // SN's form of the overshoot point -10
      {"FFFFFFFF", -1},
      {"80000000", INT_MIN},
      {"FFFFFFD8", -40},
      {"0FFFFFFF6", std::nullopt},  // nine digits: not what FormatHex writes for a negative
      {"FFFFFFF", 268435455},       // seven digits are positive
      {"ffffffff", std::nullopt},
      {"FFFFFFG6", std::nullopt},
      {"FFFFFF 6", std::nullopt},
      {"", std::nullopt},
      {"-10", std::nullopt},
      {"1 ", std::nullopt},
  };
  for (const auto& [text, position] : cases) {
    EXPECT_EQ(ParseSignedPosition(text), position) << '"' << text << '"';
  }
  for (int32_t value : {-1, -10, -40, -65536, INT_MIN}) {
    EXPECT_EQ(ParseSignedPosition(FormatHex(value, 4)), value);
  }
}

TEST(HexCodec, RoundTripsEveryWidthOfPositiveValue) {
  for (int32_t value : {0, 1, 15, 16, 4095, 65535, 65536, 1 << 24, INT_MAX}) {
    EXPECT_EQ(ParseHex(FormatHex(value, 4)), value);
  }
}

TEST(CommandSet, FramesAndRepliesFollowTheProtocolTable) {
  EXPECT_EQ(commands::Frame("GI"), ":GI#");
  EXPECT_EQ(commands::Frame("SN0FA0"), ":SN0FA0#");
  std::string answering;
  for (const commands::CommandInfo& command : commands::kCommandSet) {
    if (command.answers) answering += std::string(command.name) + " ";
  }
  EXPECT_EQ(answering, "GM GP GD GR GI ");
}

}  // namespace
}  // namespace kavrel
