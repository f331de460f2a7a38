#include "alpaca/api/parameters.h"

#include <gtest/gtest.h>

#include <limits>

namespace kavrel::alpaca {
namespace {

TEST(AlpacaParameters, GetNamesMatchInAnyCasePutNamesOnlyExactly) {
  const std::vector<Parameter> given{{"clienttransactionid", "5"}, {"POSITION", "12"}};
  const AlpacaParameters get(HttpMethod::Get, given);
  const AlpacaParameters put(HttpMethod::Put, given);
  EXPECT_EQ(get.ClientTransactionId(), 5u);
  EXPECT_EQ(get.RequiredInt32("Position"), 12);
  EXPECT_EQ(put.ClientTransactionId(), 0u);
  EXPECT_THROW(put.RequiredInt32("Position"), ParameterError);
}

TEST(AlpacaParameters, TransactionNumbersAreUnsigned32BitOrZero) {
  struct Case {
    const char* text;
    uint32_t expected;
  } cases[] = {
      {"0", 0},          {"1", 1},   {"4294967295", 4294967295u},
      {"4294967296", 0}, {"-1", 0},  {"+3", 0},
      {"12a", 0},        {" 7", 0},  {"", 0},
      {"0x10", 0},       {"007", 7},
  };
  for (const Case& c : cases) {
    const AlpacaParameters parameters(HttpMethod::Get,
                                      {{"ClientID", c.text}, {"ClientTransactionID", c.text}});
    EXPECT_EQ(parameters.ClientId(), c.expected) << c.text;
    EXPECT_EQ(parameters.ClientTransactionId(), c.expected) << c.text;
  }
  EXPECT_EQ(AlpacaParameters(HttpMethod::Get, {}).ClientTransactionId(), 0u);
}

TEST(AlpacaParameters, Int32AcceptsSignedDecimalWithinRangeOnly) {
  struct Case {
    const char* text;
    std::optional<int32_t> expected;
  } cases[] = {
      {"0", 0},
      {"2000", 2000},
      {"-1", -1},
      {"+5", 5},
      {"2147483647", std::numeric_limits<int32_t>::max()},
      {"-2147483648", std::numeric_limits<int32_t>::min()},
      {"2147483648", std::nullopt},
      {"-2147483649", std::nullopt},
      {"99999999999999999999", std::nullopt},
      {"1.5", std::nullopt},
      {"12abc", std::nullopt},
      {" 12", std::nullopt},
      {"-", std::nullopt},
      {"", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(ParseInt32(c.text), c.expected) << c.text;
}

TEST(AlpacaParameters, BooleansAreTrueOrFalseInAnyCase) {
  EXPECT_EQ(ParseBool("True"), true);
  EXPECT_EQ(ParseBool("true"), true);
  EXPECT_EQ(ParseBool("FALSE"), false);
  EXPECT_EQ(ParseBool("1"), std::nullopt);
  EXPECT_EQ(ParseBool("yes"), std::nullopt);
  EXPECT_EQ(ParseBool(""), std::nullopt);
}

TEST(AlpacaParameters, RequiredValueErrorsSayWhatIsWrong) {
  const AlpacaParameters put(HttpMethod::Put, {{"Position", "abc"}, {"connected", "True"}});
  try {
    put.RequiredInt32("Position");
    FAIL();
  } catch (const ParameterError& error) {
    EXPECT_EQ(std::string(error.what()), "Parameter Position is not a 32-bit integer: \"abc\"");
  }
  try {
    put.RequiredBool("Connected");
    FAIL();
  } catch (const ParameterError& error) {
    EXPECT_EQ(std::string(error.what()),
              "Missing parameter Connected (form names are case-sensitive)");
  }
}

}  // namespace
}  // namespace kavrel::alpaca
