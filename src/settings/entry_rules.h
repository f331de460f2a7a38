// The rules a setting's text must meet when someone enters it (`kavrel config
// set`, the terminal form, the web setup page): exactly what a link needs of
// the stored settings, so that an accepted value never makes a link fail.
// Every number is held to its range in one table (RangeOf); the link applies
// the same ranges to the numbers it has converted. Blanks around a number are
// refused, so what is stored is what the link reads.
// Choice words are matched without regard to case and stored in the one
// spelling the link reads; a word that would silently count as another value
// is refused.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "settings/settings.h"

namespace kavrel::settings {

// "Min Step" is kept in the store for the profiles that hold it, and no
// operation of the driver uses it; every form says so.
inline constexpr std::string_view kUnusedNote = "not used by the driver";
bool IsUnused(std::string_view key);

// A refused value: the key, the text as entered and what the key accepts.
struct SettingProblem {
  std::string key;
  std::string text;
  std::string accepted;

  // "Braking Delay" cannot be "300": it takes a whole number from 0 to 255.
  std::string Refusal() const;
  bool operator==(const SettingProblem&) const = default;
};

// The range of a whole-number setting: the values the driver can use it
// with. Where `upToMaxStep` is set, the highest value is the Max Step in
// effect, and `highest` is what it is when Max Step itself is unusable.
struct NumberRange {
  int32_t lowest = 0;
  int32_t highest = 0;
  bool upToMaxStep = false;
  // "a whole number from 0 to 255", "a whole number from 1 to Max Step (40000)".
  std::string Describe(int32_t maxStep) const;
  bool Holds(int32_t value, int32_t maxStep) const;
};

// SN carries a target as four hexadecimal digits and GP answers a position in
// four: a controller with a 16-bit position counter may misread a fifth digit
// (the encoder never cuts), so no position, travel or distance goes beyond.
inline constexpr int32_t kLargestPosition = 0xFFFF;
inline constexpr int32_t kLargestBrakingDelay = 0xFF;  // SD carries two hex digits
// Each nudge attempt is at least one 500 ms poll and a run: a hundred is
// beyond any tuning, and a larger count only keeps a stuck motor busy.
inline constexpr int32_t kMostNudgeTrys = 100;
// Port numbers name serial devices from 1 up; 0 and below name none.
inline constexpr int32_t kLargestPort = 32767;

// The range of a Number or Port key; nullopt for a choice key. "Set New
// Position" is held to its range only while "Set New Position Enable" is on:
// the link sends it then, and never otherwise.
std::optional<NumberRange> RangeOf(std::string_view key);

// The numbers of a set of settings as converted, by key; nullopt for a key
// whose text does not convert (a problem of its own).
using SettingNumbers = std::function<std::optional<int32_t>(std::string_view key)>;
// Who holds the numbers to their ranges. An entry is held to every range; a
// link lets a Max Increment above Max Step pass (up to its fixed highest):
// no move misuses it, and profiles that lowered Max Step below the default
// Max Increment link as they always did.
enum class RangeCheck { Entry, Link };
// The values outside their range, in the order of the table, each with its
// number as decimal text. The link fails on the first (as the entry points
// refuse them all), so a value stored before a rule was tightened never
// reaches the controller.
std::vector<SettingProblem> OutOfRange(const SettingNumbers& numbers, bool newPositionEnabled,
                                       RangeCheck check);

// The stored texts of a choice form, in the order people read them.
std::vector<std::string_view> StoredWords(Form form);
// Every word a choice form accepts: the stored texts and the words that
// `kavrel config` shows for them.
std::vector<std::string_view> AcceptedWords(Form form);
// The stored text that `word` stands for in `form`, compared without regard
// to case; nullopt for a word that is none of AcceptedWords.
std::optional<std::string_view> CanonicalWord(Form form, std::string_view word);
bool IsChoiceForm(Form form);

// The text under each key as it would be stored ("" stands for the default).
// The INDI settings hold the texts they show in one too.
using SettingTexts = std::function<std::string(std::string_view key)>;

// Every problem of a complete set of settings, in the order of the table.
// Choice keys must hold one of their stored texts exactly.
std::vector<SettingProblem> CheckSettings(const SettingTexts& texts);
// The problems of `after` that `before` does not have: what a change would
// bring in. A value that was already wrong does not block a change elsewhere.
std::vector<SettingProblem> ProblemsIntroduced(const SettingTexts& before,
                                               const SettingTexts& after);

// One line per problem, for a form's refusal message.
std::string DescribeProblems(const std::vector<SettingProblem>& problems);

}  // namespace kavrel::settings
