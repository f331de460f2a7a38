#include "cli/decimal_number.h"

#include <CLI/CLI.hpp>

namespace kavrel::cli {

std::optional<int64_t> ParseDecimal(std::string_view text, int64_t lowest, int64_t highest) {
  size_t at = 0;
  bool negative = false;
  if (lowest < 0 && !text.empty() && (text[0] == '-' || text[0] == '+')) {
    negative = text[0] == '-';
    at = 1;
  }
  if (at == text.size()) return std::nullopt;
  const int64_t limit = negative ? -lowest : highest;
  int64_t magnitude = 0;
  for (; at < text.size(); ++at) {
    const char character = text[at];
    if (character < '0' || character > '9') return std::nullopt;
    magnitude = magnitude * 10 + (character - '0');
    if (magnitude > limit) return std::nullopt;
  }
  const int64_t value = negative ? -magnitude : magnitude;
  if (value < lowest) return std::nullopt;  // a range that starts above 0
  return value;
}

CLI::Validator DecimalNumber(int64_t lowest, int64_t highest) {
  const std::string accepted = "a decimal whole number from " + std::to_string(lowest) + " to " +
                               std::to_string(highest) +
                               (lowest < 0 ? " (digits 0-9, optionally signed)" : " (digits 0-9)");
  return CLI::Validator(
      [lowest, highest, accepted](std::string& text) -> std::string {
        const std::optional<int64_t> value = ParseDecimal(text, lowest, highest);
        if (!value) return "\"" + text + "\" is not " + accepted;
        text = std::to_string(*value);
        return {};
      },
      "");
}

}  // namespace kavrel::cli
