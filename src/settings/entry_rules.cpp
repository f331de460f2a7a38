#include "settings/entry_rules.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <map>

#include "errors/driver_error.h"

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

struct NumberRule {
  std::string_view key;
  NumberRange range;
  bool linkHoldsToMaxStep = true;  // where the range is up to Max Step
};

// The one table of ranges: `kavrel config set`, both setup forms, INDI and
// the link all hold numbers to it. In the order of the settings table.
constexpr std::array kNumberRules{
    NumberRule{kComPort, {1, kLargestPort}},
    NumberRule{kBacklashSteps, {0, kLargestPosition}},
    NumberRule{kBrakingDelay, {0, kLargestBrakingDelay}},
    NumberRule{kMinStep, {0, kLargestPosition}},
    NumberRule{kMaxIncrement, {1, kLargestPosition, true}, false},
    NumberRule{kMaxStep, {1, kLargestPosition}},
    NumberRule{kNudgeMaxTrys, {0, kMostNudgeTrys}},
    NumberRule{kSetNewPosition, {0, kLargestPosition, true}},
    NumberRule{kNudgeRange, {0, kLargestPosition}},
};

bool HasOuterBlank(std::string_view text) { return Trimmed(text).size() != text.size(); }

}  // namespace

bool IsUnused(std::string_view key) { return key == kMinStep; }

std::string SettingProblem::Refusal() const {
  return "\"" + key + "\" cannot be \"" + text + "\": it must be " + accepted + ".";
}

std::string NumberRange::Describe(int32_t maxStep) const {
  if (upToMaxStep) {
    return "a whole number from " + std::to_string(lowest) + " to Max Step (" +
           std::to_string(maxStep) + ")";
  }
  return WholeNumberRange(lowest, highest);
}

bool NumberRange::Holds(int32_t value, int32_t maxStep) const {
  return value >= lowest && value <= (upToMaxStep ? maxStep : highest);
}

std::optional<NumberRange> RangeOf(std::string_view key) {
  for (const NumberRule& rule : kNumberRules) {
    if (rule.key == key) return rule.range;
  }
  return std::nullopt;
}

std::vector<SettingProblem> OutOfRange(const SettingNumbers& numbers, bool newPositionEnabled,
                                       RangeCheck check) {
  // A range up to Max Step is only known when Max Step itself is usable;
  // otherwise Max Step's own problem is the one to correct first.
  const std::optional<int32_t> maxStepNumber = numbers(kMaxStep);
  const NumberRange maxStepRange = *RangeOf(kMaxStep);
  const bool maxStepKnown = maxStepNumber && maxStepRange.Holds(*maxStepNumber, 0);
  const int32_t maxStep = maxStepKnown ? *maxStepNumber : maxStepRange.highest;
  std::vector<SettingProblem> problems;
  for (const NumberRule& rule : kNumberRules) {
    if (rule.key == kSetNewPosition && !newPositionEnabled) continue;
    NumberRange range = rule.range;
    if (check == RangeCheck::Link && !rule.linkHoldsToMaxStep) range.upToMaxStep = false;
    if (range.upToMaxStep && !maxStepKnown) continue;
    const std::optional<int32_t> value = numbers(rule.key);
    if (!value || range.Holds(*value, maxStep)) continue;
    problems.push_back({std::string(rule.key), std::to_string(*value),
                        rule.key == kSetNewPosition
                            ? "a position from 0 to Max Step (" + std::to_string(maxStep) + ")"
                            : range.Describe(maxStep)});
  }
  return problems;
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
  // What a refusal names as the top of a range up to Max Step.
  const NumberRange maxStepRange = *RangeOf(kMaxStep);
  int32_t maxStep = maxStepRange.highest;
  {
    std::string text = texts(kMaxStep);
    if (text.empty()) text = Get(kMaxStep).defaultText;
    try {
      const int32_t stored = ToNumber(kMaxStep, text);
      if (!HasOuterBlank(text) && maxStepRange.Holds(stored, 0)) maxStep = stored;
    } catch (const DriverError&) {
    }
  }
  std::vector<SettingProblem> problems;
  std::map<std::string_view, int32_t> numbers;
  std::map<std::string_view, std::string> effective;
  for (const Definition& definition : kAll) {
    std::string text = texts(definition.key);
    if (text.empty()) text = definition.defaultText;
    effective[definition.key] = text;
    if (IsChoiceForm(definition.form)) {
      const std::vector<std::string_view> stored = StoredWords(definition.form);
      if (std::find(stored.begin(), stored.end(), text) == stored.end()) {
        problems.push_back({std::string(definition.key), text, "one of " + QuotedList(stored)});
      }
      continue;
    }
    // Blanks around a number would be dropped by the link; they are refused
    // here so that what is stored is what the link reads.
    const NumberRange range = *RangeOf(definition.key);
    const auto refuse = [&](std::string accepted) {
      problems.push_back({std::string(definition.key), text, std::move(accepted)});
    };
    int32_t number = 0;
    try {
      number = definition.form == Form::Port ? ToPort(definition.key, text)
                                             : ToNumber(definition.key, text);
    } catch (const DriverError&) {
      refuse(range.Describe(maxStep));
      continue;
    }
    if (HasOuterBlank(text)) {
      refuse(range.Describe(maxStep) + ", written without blanks");
      continue;
    }
    numbers[definition.key] = number;
  }
  // The ranges, on the numbers that converted; each problem shows the text
  // as it was entered.
  const auto number = [&numbers](std::string_view key) -> std::optional<int32_t> {
    const auto found = numbers.find(key);
    if (found == numbers.end()) return std::nullopt;
    return found->second;
  };
  for (SettingProblem& problem :
       OutOfRange(number, IsOn(effective[kSetNewPositionEnable]), RangeCheck::Entry)) {
    problem.text = effective[problem.key];
    problems.push_back(std::move(problem));
  }
  // In the order of the table, as people read the form.
  const auto position = [](const SettingProblem& problem) {
    return std::find_if(
               kAll.begin(), kAll.end(),
               [&problem](const Definition& definition) { return definition.key == problem.key; }) -
           kAll.begin();
  };
  std::stable_sort(problems.begin(), problems.end(),
                   [&position](const SettingProblem& left, const SettingProblem& right) {
                     return position(left) < position(right);
                   });
  return problems;
}

std::vector<SettingProblem> ProblemsIntroduced(const SettingTexts& before,
                                               const SettingTexts& after) {
  const std::vector<SettingProblem> old = CheckSettings(before);
  std::vector<SettingProblem> introduced;
  // The same text under the same key was wrong before, whatever its range
  // says now (a range up to Max Step moves with Max Step).
  for (SettingProblem& problem : CheckSettings(after)) {
    const bool known = std::any_of(old.begin(), old.end(), [&problem](const SettingProblem& was) {
      return was.key == problem.key && was.text == problem.text;
    });
    if (!known) introduced.push_back(std::move(problem));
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
