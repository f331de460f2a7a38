// The settings' number conversion: ToNumber and ToPort accept exactly the
// decimal texts (blanks around, one optional sign) within their range and
// give their value; every other text fails with a DriverError that names the
// key and the text. Describe never fails, whatever the text.
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>

#include "errors/driver_error.h"
#include "fuzz_input.h"
#include "settings/settings.h"

namespace kavrel::fuzz {
namespace {

// The accepted form, read independently: strip blanks (space, tab), take a
// sign, then digits only, compared with the range as text so that no
// arithmetic can overflow.
std::optional<int64_t> ExpectedNumber(std::string_view text, int64_t lowest, int64_t highest) {
  const size_t begin = text.find_first_not_of(" \t");
  if (begin == std::string_view::npos) return std::nullopt;
  const size_t last = text.find_last_not_of(" \t");
  std::string_view body = text.substr(begin, last - begin + 1);
  bool negative = false;
  if (body.front() == '+' || body.front() == '-') {
    negative = body.front() == '-';
    body.remove_prefix(1);
  }
  if (body.empty() || body.find_first_not_of("0123456789") != std::string_view::npos) {
    return std::nullopt;
  }
  const size_t firstSignificant = body.find_first_not_of('0');
  const std::string_view digits =
      firstSignificant == std::string_view::npos ? "0" : body.substr(firstSignificant);
  if (digits.size() > 12) return std::nullopt;  // far beyond either range
  int64_t magnitude = 0;
  for (const char digit : digits) magnitude = magnitude * 10 + (digit - '0');
  const int64_t value = negative ? -magnitude : magnitude;
  if (value < lowest || value > highest) return std::nullopt;
  return value;
}

template <class Convert>
void CheckConversion(std::string_view key, const std::string& text, int64_t lowest, int64_t highest,
                     Convert&& convert) {
  const std::optional<int64_t> expected = ExpectedNumber(text, lowest, highest);
  try {
    const int64_t value = convert(key, text);
    Require(expected.has_value(), "a text outside the accepted form converted");
    Require(value == *expected, "a number converted to a different value");
  } catch (const DriverError& error) {
    Require(!expected.has_value(), "an accepted number failed to convert");
    Require(error.Description().find(std::string(key)) != std::string::npos,
            "the conversion failure does not name the key");
    Require(error.Description().find(text) != std::string::npos,
            "the conversion failure does not name the text");
  }
}

}  // namespace
}  // namespace kavrel::fuzz

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace kavrel;
  fuzz::FuzzInput input(data, size);
  const settings::Definition& definition = settings::kAll[input.Choice(settings::kAll.size())];
  const std::string text = input.Rest();
  fuzz::CheckConversion(definition.key, text, std::numeric_limits<int32_t>::min(),
                        std::numeric_limits<int32_t>::max(), settings::ToNumber);
  fuzz::CheckConversion(definition.key, text, std::numeric_limits<int16_t>::min(),
                        std::numeric_limits<int16_t>::max(), settings::ToPort);
  const std::string description = settings::Describe(definition, text);
  fuzz::Require(!description.empty(), "Describe gave no text");
  return 0;
}
