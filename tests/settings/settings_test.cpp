#include "settings/settings.h"

#include <gtest/gtest.h>

#include <climits>
#include <memory>
#include <set>

#include "errors/errors.h"
#include "platform/testing/memory_profile.h"
#include "support/focuser_fixture.h"

namespace kavrel::settings {
namespace {

TEST(Settings, TheTableHoldsSeventeenDistinctKeysWithTheirDefaults) {
  std::set<std::string_view> keys;
  for (const Definition& definition : kAll) keys.insert(definition.key);
  EXPECT_EQ(keys.size(), 17u);
  EXPECT_EQ(Get(kComPort).defaultText, "1");
  EXPECT_EQ(Get(kResolution).defaultText, "(X1) Low");
  EXPECT_EQ(Get(kSetNewPosition).defaultText, "30000");
  EXPECT_EQ(Find("Com Port"), nullptr);  // keys are case-sensitive
}

// What people type: any letter case, and a near miss gets the key it missed.
TEST(Settings, TypedKeysAreFoundInAnyCaseAndANearMissSuggestsTheKey) {
  EXPECT_EQ(FindTyped("backlash steps"), &Get(kBacklashSteps));
  EXPECT_EQ(FindTyped("COM PORT"), &Get(kComPort));
  EXPECT_EQ(FindTyped("Backlash  Steps"), nullptr);
  const std::pair<const char*, const char*> near[] = {
      {"BacklashSteps", "Backlash Steps"},   {"backlash step", "Backlash Steps"},
      {"Backlash", "Backlash Steps"},  // the first key that holds it
      {"enable", "Backlash Enable"},         {"Max Steps", "Max Step"},
      {"nudge max tries", "Nudge Max Trys"}, {"Comport", "COM Port"},
      {"Resolutoin", "Resolution"},          {"breaking delay", "Braking Delay"},
  };
  for (const auto& [typed, key] : near) {
    const std::optional<std::string_view> nearest = NearestKey(typed);
    ASSERT_TRUE(nearest.has_value()) << typed;
    EXPECT_EQ(*nearest, key) << typed;
  }
  for (const char* typed : {"speed limit", "x", "temperature"}) {
    EXPECT_FALSE(NearestKey(typed).has_value()) << typed << ": " << *NearestKey(typed);
  }
}

TEST(Settings, ReadGivesTheDefaultForEmptyTextAndTheStoredTextOtherwise) {
  auto store = std::make_shared<testing::MemoryProfileStore>();
  testing::MemoryProfile profile(store);
  EXPECT_EQ(Read(profile, kMaxStep), "40000");
  store->Store("Max Step", "");
  EXPECT_EQ(Read(profile, kMaxStep), "40000");
  store->Store("Max Step", " 12 ");
  EXPECT_EQ(Read(profile, kMaxStep), " 12 ");
  Write(profile, kMaxStep, "7");
  EXPECT_EQ(store->Stored("Max Step"), "7");
}

TEST(Settings, ChoiceFormsCompareTheWholeTextCaseSensitively) {
  EXPECT_FALSE(IsOn("False"));
  for (const char* text : {"True", "false", "FALSE", "0", "no", " False"}) EXPECT_TRUE(IsOn(text));
  EXPECT_FALSE(IsOutward("In"));
  for (const char* text : {"Out", "in", "IN", "x"}) EXPECT_TRUE(IsOutward(text));
  EXPECT_EQ(InterpretSpeed("Slow"), Speed::Slow);
  EXPECT_EQ(InterpretSpeed("Medium"), Speed::Medium);
  for (const char* text : {"Fast", "slow", "medium", "x"})
    EXPECT_EQ(InterpretSpeed(text), Speed::Fast);
  EXPECT_EQ(InterpretResolution("(X1) Low"), Resolution::Low);
  EXPECT_EQ(InterpretResolution("(X2) Medium"), Resolution::Medium);
  for (const char* text : {"(X4) High", "(x1) low", "Low", "x"}) {
    EXPECT_EQ(InterpretResolution(text), Resolution::High);
  }
}

struct NumberCase {
  const char* text;
  bool converts;
  int32_t value;
};

TEST(Settings, NumbersAcceptDigitsWithBlanksAndOneLeadingSign) {
  const NumberCase cases[] = {
      {"0", true, 0},
      {"0020", true, 20},
      {"  12 ", true, 12},
      {"\t7\t", true, 7},
      {"-5", true, -5},
      {"+5", true, 5},
      {"2147483647", true, INT_MAX},
      {"-2147483648", true, INT_MIN},
      {"2147483648", false, 0},
      {"-2147483649", false, 0},
      {"99999999999999999999", false, 0},
      {"", false, 0},
      {" ", false, 0},
      {"-", false, 0},
      {"1.5", false, 0},
      {"1e3", false, 0},
      {"0x10", false, 0},
      {"12#", false, 0},
      {"1 000", false, 0},
      {"- 5", false, 0},
      {"--5", false, 0},
      {"abc", false, 0},
  };
  for (const NumberCase& c : cases) {
    if (c.converts) {
      EXPECT_EQ(ToNumber(kMaxStep, c.text), c.value) << c.text;
    } else {
      EXPECT_THROW(ToNumber(kMaxStep, c.text), DriverError) << c.text;
    }
  }
}

TEST(Settings, AConversionFailureNamesTheKeyAndTheText) {
  testing::ExpectDriverError([] { ToNumber(kMaxStep, "12#"); }, errors::kConversionFailure,
                             errors::kSettingsSource,
                             "Setting \"Max Step\" holds \"12#\", which is not a whole number "
                             "from 1 to 65535.");
  testing::ExpectDriverError([] { ToPort(kComPort, "40000"); }, errors::kConversionFailure,
                             errors::kSettingsSource,
                             "Setting \"COM Port\" holds \"40000\", which is not a whole number "
                             "from 1 to 32767.");
  EXPECT_EQ(ToPort(kComPort, "-32768"), -32768);
  EXPECT_EQ(ToPort(kComPort, " 7"), 7);
}

TEST(Settings, DescribeTellsTheValueInEffect) {
  EXPECT_EQ(Describe(Get(kBacklashEnable), "false"), "on");
  EXPECT_EQ(Describe(Get(kFinalDirection), "In"), "inward");
  EXPECT_EQ(Describe(Get(kMoveInSpeed), "slow"), "fast");
  EXPECT_EQ(Describe(Get(kMaxStep), "0040"), "40");
  EXPECT_NE(Describe(Get(kMaxStep), "x").find("not a whole number"), std::string::npos);
}

}  // namespace
}  // namespace kavrel::settings
