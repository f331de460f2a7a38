// The seventeen settings of the driver: one table of key, form and default,
// from which reading (with the default for empty text), interpretation and
// writing are derived. Every value is text under the driver ID
// "Kavrel.focuser" with an empty subkey.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/helper_profile.h"

namespace kavrel::settings {

enum class Form { Flag, Direction, Speed, Resolution, Number, Port };

struct Definition {
  std::string_view key;
  Form form;
  std::string_view defaultText;
};

inline constexpr std::string_view kComPort = "COM Port";
inline constexpr std::string_view kBacklashSteps = "Backlash Steps";
inline constexpr std::string_view kBacklashEnable = "Backlash Enable";
inline constexpr std::string_view kBrakingDelay = "Braking Delay";
inline constexpr std::string_view kFinalDirection = "Final Direction";
inline constexpr std::string_view kMinStep = "Min Step";
inline constexpr std::string_view kMaxIncrement = "Max Increment";
inline constexpr std::string_view kMaxStep = "Max Step";
inline constexpr std::string_view kNudgeMaxTrys = "Nudge Max Trys";
inline constexpr std::string_view kMoveInSpeed = "Move In Speed";
inline constexpr std::string_view kMoveOutSpeed = "Move Out Speed";
inline constexpr std::string_view kSetNewPosition = "Set New Position";
inline constexpr std::string_view kSetNewPositionEnable = "Set New Position Enable";
inline constexpr std::string_view kNudgeEnable = "Nudge Enable";
inline constexpr std::string_view kNudgeWithBraking = "Nudge With Braking";
inline constexpr std::string_view kNudgeRange = "Nudge Range";
inline constexpr std::string_view kResolution = "Resolution";

// Stored texts of the choice forms.
inline constexpr std::string_view kTrue = "True";
inline constexpr std::string_view kFalse = "False";
inline constexpr std::string_view kIn = "In";
inline constexpr std::string_view kOut = "Out";
inline constexpr std::string_view kSlow = "Slow";
inline constexpr std::string_view kMedium = "Medium";
inline constexpr std::string_view kFast = "Fast";
inline constexpr std::string_view kLow = "(X1) Low";
inline constexpr std::string_view kMediumResolution = "(X2) Medium";
inline constexpr std::string_view kHigh = "(X4) High";

// In the order in which a link reads them: "COM Port" while opening the port,
// the other sixteen after it.
inline constexpr std::array<Definition, 17> kAll{{
    {kComPort, Form::Port, "1"},
    {kBacklashSteps, Form::Number, "0"},
    {kBacklashEnable, Form::Flag, "False"},
    {kBrakingDelay, Form::Number, "5"},
    {kFinalDirection, Form::Direction, "In"},
    {kMinStep, Form::Number, "20000"},
    {kMaxIncrement, Form::Number, "10000"},
    {kMaxStep, Form::Number, "40000"},
    {kNudgeMaxTrys, Form::Number, "5"},
    {kMoveInSpeed, Form::Speed, "Slow"},
    {kMoveOutSpeed, Form::Speed, "Slow"},
    {kSetNewPosition, Form::Number, "30000"},
    {kSetNewPositionEnable, Form::Flag, "False"},
    {kNudgeEnable, Form::Flag, "False"},
    {kNudgeWithBraking, Form::Flag, "False"},
    {kNudgeRange, Form::Number, "2"},
    {kResolution, Form::Resolution, "(X1) Low"},
}};

// The definition of `key`, or nullptr when it is none of the seventeen.
const Definition* Find(std::string_view key);
// The definition of a key as a person types it, in any letter case; nullptr
// when it is none of the seventeen.
const Definition* FindTyped(std::string_view typed);
// The key nearest to one that is none of the seventeen, for a "did you mean"
// hint: the first key that holds the typed text, else the one with the fewest
// single-letter edits (letter case aside) when they are few; nullopt when
// none is near.
std::optional<std::string_view> NearestKey(std::string_view typed);
// The definition of `key`; a key that is none of the seventeen is a programming error.
const Definition& Get(std::string_view key);
// "COM Port", "Backlash Steps", ... for messages that list the valid keys.
std::string KeyList();

// The stored text, or the default when the store answers empty text.
std::string Read(HelperProfile& profile, std::string_view key);
// The stored text as it is ("" when never written).
std::string ReadStored(HelperProfile& profile, std::string_view key);
void Write(HelperProfile& profile, std::string_view key, std::string_view text);

enum class Speed { Slow, Medium, Fast };
enum class Resolution { Low, Medium, High };

// Exactly "False" is off; any other text is on.
bool IsOn(std::string_view flagText);
// Exactly "In" is inward; any other text is outward.
bool IsOutward(std::string_view directionText);
Speed InterpretSpeed(std::string_view speedText);
Resolution InterpretResolution(std::string_view resolutionText);

// Decimal digits with optional surrounding blanks and an optional leading
// sign, within 32-bit signed range; anything else fails with a DriverError
// naming the key and the text.
int32_t ToNumber(std::string_view key, std::string_view text);
// As ToNumber, then narrowed to 16-bit signed.
int16_t ToPort(std::string_view key, std::string_view text);

// What a text means in its key's form, for display ("on", "outward", "fast",
// "12"), or the conversion failure's description.
std::string Describe(const Definition& definition, std::string_view text);

}  // namespace kavrel::settings
