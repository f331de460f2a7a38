#include "setup/number_box_filter.h"

#include <gtest/gtest.h>

namespace kavrel {
namespace {

TEST(NumberBoxFilter, PassesBackspaceCarriageReturnHashAndDigitsOnly) {
  for (int code = 0; code < 256; ++code) {
    const bool passes = code == 8 || code == 13 || code == 35 || (code >= 48 && code <= 57);
    const std::optional<int> filtered = FilterNumberBoxCharacter(code);
    if (passes) {
      ASSERT_EQ(filtered, code) << "code " << code;
    } else {
      ASSERT_EQ(filtered, std::nullopt) << "code " << code;
    }
  }
}

TEST(NumberBoxFilter, DropsWhatWouldMakeANumberLookValid) {
  for (const char typed : {'-', '+', '.', ',', 'e', 'x', ' ', '\t', '\n', '\x7f'}) {
    EXPECT_EQ(FilterNumberBoxCharacter(typed), std::nullopt) << "'" << typed << "'";
  }
  EXPECT_EQ(FilterNumberBoxCharacter(-1), std::nullopt);
  EXPECT_EQ(FilterNumberBoxCharacter(256 + '5'), std::nullopt);
}

}  // namespace
}  // namespace kavrel
