// The rules a setting's text must meet when someone enters it (`kavrel config
// set`, the terminal form, the web setup page): exactly what a link needs of
// the stored settings, so that an accepted value never makes a link fail.
// The link applies the same range rules to the numbers it has converted.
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

// The range rules the link applies: what the key accepts, or nullopt when
// the value passes.
inline constexpr int32_t kLargestBrakingDelay = 0xFF;  // SD carries two hex digits
std::optional<std::string> BrakingDelayOutOfRange(int32_t brakingDelay);
std::optional<std::string> NewPositionOutOfRange(bool enabled, int32_t position, int32_t maxStep);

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
