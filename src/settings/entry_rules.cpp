#include "settings/entry_rules.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <limits>
#include <map>

#include "driver/driver_error.h"

namespace kavrel::settings {
namespace {

struct Word {
  std::string_view typed;
  std::string_view stored;
};

// The stored texts first, then the words `kavrel config` shows for them.
constexpr std::array kFlagWords{
    Word{kTrue, kTrue},  Word{kFalse, kFalse}, Word{"on", kTrue},
    Word{"off", kFalse}, Word{"yes", kTrue},   Word{"no", kFalse},
};
constexpr std::array kDirectionWords{
    Word{kIn, kIn},
    Word{kOut, kOut},
    Word{"inward", kIn},
    Word{"outward", kOut},
};
constexpr std::array kSpeedWords{
    Word{kSlow, kSlow},
    Word{kMedium, kMedium},
    Word{kFast, kFast},
};
constexpr std::array kResolutionWords{
    Word{kLow, kLow},
    Word{kMediumResolution, kMediumResolution},
    Word{kHigh, kHigh},
    Word{"low", kLow},
    Word{"medium", kMediumResolution},
    Word{"high", kHigh},
    Word{"X1", kLow},
    Word{"X2", kMediumResolution},
    Word{"X4", kHigh},
    Word{"low (X1)", kLow},
    Word{"medium (X2)", kMediumResolution},
    Word{"high (X4)", kHigh},
};

std::vector<Word> WordsOf(Form form) {
  switch (form) {
    case Form::Flag:
      return {kFlagWords.begin(), kFlagWords.end()};
    case Form::Direction:
      return {kDirectionWords.begin(), kDirectionWords.end()};
    case Form::Speed:
      return {kSpeedWords.begin(), kSpeedWords.end()};
    case Form::Resolution:
      return {kResolutionWords.begin(), kResolutionWords.end()};
    case Form::Number:
    case Form::Port:
      break;
  }
  return {};
}

bool EqualIgnoringCase(std::string_view left, std::string_view right) {
  return left.size() == right.size() &&
         std::equal(left.begin(), left.end(), right.begin(), [](char a, char b) {
           return std::tolower(static_cast<unsigned char>(a)) ==
                  std::tolower(static_cast<unsigned char>(b));
         });
}

std::string_view Trimmed(std::string_view text) {
  const auto blank = [](char character) { return character == ' ' || character == '\t'; };
  while (!text.empty() && blank(text.front())) text.remove_prefix(1);
  while (!text.empty() && blank(text.back())) text.remove_suffix(1);
  return text;
}

std::string QuotedList(const std::vector<std::string_view>& words) {
  std::string list;
  for (std::string_view word : words) {
    if (!list.empty()) list += ", ";
    list.append("\"").append(word).append("\"");
  }
  return list;
}

std::string WholeNumberRange(int64_t lowest, int64_t highest) {
  return "a whole number from " + std::to_string(lowest) + " to " + std::to_string(highest);
}

}  // namespace

bool IsUnused(std::string_view key) { return key == kMinStep; }

std::string SettingProblem::Refusal() const {
  return "\"" + key + "\" cannot be \"" + text + "\": it must be " + accepted + ".";
}

std::optional<std::string> BrakingDelayOutOfRange(int32_t brakingDelay) {
  if (brakingDelay >= 0 && brakingDelay <= kLargestBrakingDelay) return std::nullopt;
  return WholeNumberRange(0, kLargestBrakingDelay);
}

std::optional<std::string> NewPositionOutOfRange(bool enabled, int32_t position, int32_t maxStep) {
  if (!enabled || (position >= 0 && position <= maxStep)) return std::nullopt;
  return "a position from 0 to Max Step (" + std::to_string(maxStep) + ")";
}

bool IsChoiceForm(Form form) { return form != Form::Number && form != Form::Port; }

std::vector<std::string_view> StoredWords(Form form) {
  std::vector<std::string_view> stored;
  for (const Word& word : WordsOf(form)) {
    if (word.typed == word.stored) stored.push_back(word.stored);
  }
  return stored;
}

std::vector<std::string_view> AcceptedWords(Form form) {
  std::vector<std::string_view> accepted;
  for (const Word& word : WordsOf(form)) accepted.push_back(word.typed);
  return accepted;
}

std::optional<std::string_view> CanonicalWord(Form form, std::string_view word) {
  const std::string_view trimmed = Trimmed(word);
  for (const Word& known : WordsOf(form)) {
    if (EqualIgnoringCase(trimmed, known.typed)) return known.stored;
  }
  return std::nullopt;
}

std::vector<SettingProblem> CheckSettings(const SettingTexts& texts) {
  std::vector<SettingProblem> problems;
  std::map<std::string_view, int32_t> numbers;
  std::map<std::string_view, std::string> effective;
  for (const Definition& definition : kAll) {
    std::string text = texts(definition.key);
    if (text.empty()) text = definition.defaultText;
    effective[definition.key] = text;
    switch (definition.form) {
      case Form::Number:
        try {
          numbers[definition.key] = ToNumber(definition.key, text);
        } catch (const DriverError&) {
          problems.push_back({std::string(definition.key), text,
                              WholeNumberRange(std::numeric_limits<int32_t>::min(),
                                               std::numeric_limits<int32_t>::max())});
        }
        break;
      case Form::Port:
        try {
          ToPort(definition.key, text);
        } catch (const DriverError&) {
          problems.push_back({std::string(definition.key), text,
                              WholeNumberRange(std::numeric_limits<int16_t>::min(),
                                               std::numeric_limits<int16_t>::max())});
        }
        break;
      default: {
        const std::vector<std::string_view> stored = StoredWords(definition.form);
        if (std::find(stored.begin(), stored.end(), text) == stored.end()) {
          problems.push_back({std::string(definition.key), text, "one of " + QuotedList(stored)});
        }
        break;
      }
    }
  }
  // The range rules, on the numbers that converted.
  if (const auto found = numbers.find(kBrakingDelay); found != numbers.end()) {
    if (auto accepted = BrakingDelayOutOfRange(found->second)) {
      problems.push_back({std::string(kBrakingDelay), effective[kBrakingDelay], *accepted});
    }
  }
  const auto position = numbers.find(kSetNewPosition);
  const auto maxStep = numbers.find(kMaxStep);
  if (position != numbers.end() && maxStep != numbers.end()) {
    if (auto accepted = NewPositionOutOfRange(IsOn(effective[kSetNewPositionEnable]),
                                              position->second, maxStep->second)) {
      problems.push_back({std::string(kSetNewPosition), effective[kSetNewPosition], *accepted});
    }
  }
  return problems;
}

std::vector<SettingProblem> ProblemsIntroduced(const SettingTexts& before,
                                               const SettingTexts& after) {
  const std::vector<SettingProblem> old = CheckSettings(before);
  std::vector<SettingProblem> introduced;
  for (SettingProblem& problem : CheckSettings(after)) {
    if (std::find(old.begin(), old.end(), problem) == old.end()) {
      introduced.push_back(std::move(problem));
    }
  }
  return introduced;
}

std::string DescribeProblems(const std::vector<SettingProblem>& problems) {
  std::string message;
  for (const SettingProblem& problem : problems) {
    if (!message.empty()) message += "\n";
    message += problem.Refusal();
  }
  return message;
}

}  // namespace kavrel::settings
