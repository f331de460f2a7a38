#include "settings/settings.h"

#include <algorithm>
#include <cctype>
#include <limits>
#include <stdexcept>
#include <vector>

#include "errors/errors.h"
#include "identity/driver_identity.h"
#include "settings/entry_rules.h"

namespace kavrel::settings {

const Definition* Find(std::string_view key) {
  const auto found = std::find_if(kAll.begin(), kAll.end(),
                                  [key](const Definition& entry) { return entry.key == key; });
  return found == kAll.end() ? nullptr : &*found;
}

namespace {

char Lower(char character) {
  return static_cast<char>(std::tolower(static_cast<unsigned char>(character)));
}

// Single-letter insertions, deletions and substitutions from one text to the
// other, letter case aside.
size_t EditDistance(std::string_view from, std::string_view to) {
  std::vector<size_t> previous(to.size() + 1);
  std::vector<size_t> current(to.size() + 1);
  for (size_t column = 0; column <= to.size(); ++column) previous[column] = column;
  for (size_t row = 1; row <= from.size(); ++row) {
    current[0] = row;
    for (size_t column = 1; column <= to.size(); ++column) {
      const size_t substitution = Lower(from[row - 1]) == Lower(to[column - 1]) ? 0 : 1;
      current[column] = std::min(
          {previous[column] + 1, current[column - 1] + 1, previous[column - 1] + substitution});
    }
    std::swap(previous, current);
  }
  return previous[to.size()];
}

}  // namespace

const Definition* FindTyped(std::string_view typed) {
  const auto found = std::find_if(kAll.begin(), kAll.end(), [typed](const Definition& entry) {
    return entry.key.size() == typed.size() && EditDistance(entry.key, typed) == 0;
  });
  return found == kAll.end() ? nullptr : &*found;
}

std::optional<std::string_view> NearestKey(std::string_view typed) {
  std::string lowered(typed);
  for (char& character : lowered) character = Lower(character);
  if (lowered.size() >= 3) {
    for (const Definition& definition : kAll) {
      std::string key(definition.key);
      for (char& character : key) character = Lower(character);
      if (key.find(lowered) != std::string::npos) return definition.key;
    }
  }
  std::string_view nearest = kAll.front().key;
  size_t fewest = EditDistance(typed, nearest);
  for (const Definition& definition : kAll) {
    const size_t edits = EditDistance(typed, definition.key);
    if (edits < fewest) {
      fewest = edits;
      nearest = definition.key;
    }
  }
  // More edits than a third of the key is another word, not a slip.
  if (fewest * 3 > nearest.size()) return std::nullopt;
  return nearest;
}

const Definition& Get(std::string_view key) {
  const Definition* definition = Find(key);
  if (definition == nullptr) throw std::logic_error("unknown setting " + std::string(key));
  return *definition;
}

std::string KeyList() {
  std::string list;
  for (const Definition& definition : kAll) {
    if (!list.empty()) list += ", ";
    list.append("\"").append(definition.key).append("\"");
  }
  return list;
}

std::string ReadStored(HelperProfile& profile, std::string_view key) {
  return profile.GetValue(kDriverId, std::string(key), "");
}

std::string Read(HelperProfile& profile, std::string_view key) {
  std::string text = ReadStored(profile, key);
  if (text.empty()) return std::string(Get(key).defaultText);
  return text;
}

void Write(HelperProfile& profile, std::string_view key, std::string_view text) {
  profile.WriteValue(kDriverId, std::string(key), std::string(text), "");
}

bool IsOn(std::string_view flagText) { return flagText != kFalse; }

bool IsOutward(std::string_view directionText) { return directionText != kIn; }

Speed InterpretSpeed(std::string_view speedText) {
  if (speedText == kSlow) return Speed::Slow;
  if (speedText == kMedium) return Speed::Medium;
  return Speed::Fast;
}

Resolution InterpretResolution(std::string_view resolutionText) {
  if (resolutionText == kLow) return Resolution::Low;
  if (resolutionText == kMediumResolution) return Resolution::Medium;
  return Resolution::High;
}

namespace {

bool IsBlank(char character) { return character == ' ' || character == '\t'; }

std::optional<int64_t> ParseWholeNumber(std::string_view text, int64_t lowest, int64_t highest) {
  size_t begin = 0;
  size_t end = text.size();
  while (begin < end && IsBlank(text[begin])) ++begin;
  while (end > begin && IsBlank(text[end - 1])) --end;
  bool negative = false;
  if (begin < end && (text[begin] == '+' || text[begin] == '-')) {
    negative = text[begin] == '-';
    ++begin;
  }
  if (begin == end) return std::nullopt;
  int64_t magnitude = 0;
  for (size_t index = begin; index < end; ++index) {
    const char character = text[index];
    if (character < '0' || character > '9') return std::nullopt;
    magnitude = magnitude * 10 + (character - '0');
    if (magnitude > highest + 1) return std::nullopt;  // beyond any range we accept
  }
  const int64_t value = negative ? -magnitude : magnitude;
  if (value < lowest || value > highest) return std::nullopt;
  return value;
}

// Names the range the key is held to, where the entry rules give one, not
// merely what converts.
DriverError ConversionFailure(std::string_view key, std::string_view text, int64_t lowest,
                              int64_t highest) {
  if (const std::optional<NumberRange> range = RangeOf(key)) {
    lowest = range->lowest;
    highest = range->highest;
  }
  return DriverError(errors::kConversionFailure, errors::kSettingsSource,
                     "Setting \"" + std::string(key) + "\" holds \"" + std::string(text) +
                         "\", which is not a whole number from " + std::to_string(lowest) + " to " +
                         std::to_string(highest) + ".");
}

}  // namespace

int32_t ToNumber(std::string_view key, std::string_view text) {
  constexpr int64_t kLowest = std::numeric_limits<int32_t>::min();
  constexpr int64_t kHighest = std::numeric_limits<int32_t>::max();
  const std::optional<int64_t> value = ParseWholeNumber(text, kLowest, kHighest);
  if (!value) throw ConversionFailure(key, text, kLowest, kHighest);
  return static_cast<int32_t>(*value);
}

int16_t ToPort(std::string_view key, std::string_view text) {
  constexpr int64_t kLowest = std::numeric_limits<int16_t>::min();
  constexpr int64_t kHighest = std::numeric_limits<int16_t>::max();
  const std::optional<int64_t> value = ParseWholeNumber(text, kLowest, kHighest);
  if (!value) throw ConversionFailure(key, text, kLowest, kHighest);
  return static_cast<int16_t>(*value);
}

std::string Describe(const Definition& definition, std::string_view text) {
  switch (definition.form) {
    case Form::Flag:
      return IsOn(text) ? "on" : "off";
    case Form::Direction:
      return IsOutward(text) ? "outward" : "inward";
    case Form::Speed:
      switch (InterpretSpeed(text)) {
        case Speed::Slow:
          return "slow";
        case Speed::Medium:
          return "medium";
        case Speed::Fast:
          return "fast";
      }
      break;
    case Form::Resolution:
      switch (InterpretResolution(text)) {
        case Resolution::Low:
          return "low (X1)";
        case Resolution::Medium:
          return "medium (X2)";
        case Resolution::High:
          return "high (X4)";
      }
      break;
    case Form::Number:
    case Form::Port:
      try {
        return definition.form == Form::Number ? std::to_string(ToNumber(definition.key, text))
                                               : std::to_string(ToPort(definition.key, text));
      } catch (const DriverError& error) {
        return error.Description();
      }
  }
  return {};
}

}  // namespace kavrel::settings
