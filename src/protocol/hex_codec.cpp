#include "protocol/hex_codec.h"

#include <cmath>
#include <limits>
#include <optional>

namespace kavrel {

std::string FormatHex(int32_t value, int32_t minimumWidth) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  auto bits = static_cast<uint32_t>(value);
  std::string text;
  do {
    text.insert(text.begin(), kDigits[bits & 0xFu]);
    bits >>= 4;
  } while (bits != 0);
  if (static_cast<int64_t>(text.size()) < minimumWidth) {
    text.insert(0, static_cast<size_t>(minimumWidth) - text.size(), '0');
  }
  return text;
}

namespace {

std::optional<double> DigitValue(unsigned char character) {
  if (character >= '0' && character <= '9') return character - '0';
  const int value = static_cast<int>(character) - 55;
  if (value < 0 || value > 255) return std::nullopt;
  return value;
}

}  // namespace

int32_t ParseHex(std::string_view text) {
  constexpr double kLargest = std::numeric_limits<int32_t>::max();
  double result = 0;
  int exponent = 0;
  for (auto character = text.rbegin(); character != text.rend(); ++character, ++exponent) {
    const std::optional<double> digit = DigitValue(static_cast<unsigned char>(*character));
    if (!digit) return 0;
    const double power = std::pow(16.0, exponent);
    if (std::isinf(power)) return 0;  // the power itself overflows
    result = power * *digit + result;
    if (result > kLargest) return 0;
  }
  return static_cast<int32_t>(result);
}

bool IsHexNumber(std::string_view text) {
  // ParseHex stops at 256 places (a higher power of 16 leaves double's range),
  // so a longer text, even one of padding zeros, would read as 0.
  constexpr size_t kMostPlaces = 256;
  if (text.size() > kMostPlaces) return false;
  constexpr size_t kLargestDigits = 8;
  size_t first = 0;
  while (first + 1 < text.size() && text[first] == '0') ++first;  // leading zeros pad
  const std::string_view digits = text.substr(first);
  if (digits.empty() || digits.size() > kLargestDigits) return false;
  for (const char character : digits) {
    const bool digit = character >= '0' && character <= '9';
    const bool letter = character >= 'A' && character <= 'F';
    if (!digit && !letter) return false;
  }
  return digits.size() < kLargestDigits || digits.front() <= '7';
}

std::optional<int32_t> ParseSignedPosition(std::string_view text) {
  if (IsHexNumber(text)) return ParseHex(text);
  constexpr size_t kTwosComplementDigits = 8;
  if (text.size() != kTwosComplementDigits || text.front() < '8') return std::nullopt;
  uint32_t bits = 0;
  for (const char character : text) {
    uint32_t digit = 0;
    if (character >= '0' && character <= '9') {
      digit = static_cast<uint32_t>(character - '0');
    } else if (character >= 'A' && character <= 'F') {
      digit = static_cast<uint32_t>(character - 'A' + 10);
    } else {
      return std::nullopt;
    }
    bits = bits << 4 | digit;
  }
  return static_cast<int32_t>(bits);
}

}  // namespace kavrel
