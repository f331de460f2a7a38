// The Alpaca request parameters: the number and truth-value readers against
// their rules written out again, and lookups over any list of parameters
// (GET names in any letter case, PUT names exactly; the first match wins).
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "alpaca/api/parameters.h"
#include "fuzz_input.h"

namespace kavrel::fuzz {
namespace {

using alpaca::AlpacaParameters;
using alpaca::HttpMethod;
using alpaca::Parameter;
using alpaca::ParameterError;

constexpr std::string_view kNames[] = {
    "ClientID", "ClientTransactionID", "Position", "Connected", "TempComp", "clientid", "POSITION",
    "connected"};

char AsciiLower(char character) {
  return character >= 'A' && character <= 'Z' ? static_cast<char>(character - 'A' + 'a')
                                              : character;
}

bool SameIgnoringCase(std::string_view left, std::string_view right) {
  if (left.size() != right.size()) return false;
  for (size_t index = 0; index < left.size(); ++index) {
    if (AsciiLower(left[index]) != AsciiLower(right[index])) return false;
  }
  return true;
}

// Decimal digits only; the range is checked on the digits as text.
std::optional<int64_t> DecimalValue(std::string_view digits, int64_t highest) {
  if (digits.empty() || digits.find_first_not_of("0123456789") != std::string_view::npos) {
    return std::nullopt;
  }
  const size_t firstSignificant = digits.find_first_not_of('0');
  if (firstSignificant == std::string_view::npos) return 0;
  digits.remove_prefix(firstSignificant);
  if (digits.size() > 11) return std::nullopt;
  int64_t value = 0;
  for (const char digit : digits) value = value * 10 + (digit - '0');
  if (value > highest) return std::nullopt;
  return value;
}

std::optional<int64_t> ExpectedUint32(std::string_view text) {
  return DecimalValue(text, std::numeric_limits<uint32_t>::max());
}

std::optional<int64_t> ExpectedInt32(std::string_view text) {
  bool negative = false;
  if (!text.empty() && (text.front() == '-' || text.front() == '+')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  const std::optional<int64_t> magnitude =
      DecimalValue(text, negative ? -int64_t{std::numeric_limits<int32_t>::min()}
                                  : int64_t{std::numeric_limits<int32_t>::max()});
  if (!magnitude) return std::nullopt;
  return negative ? -*magnitude : *magnitude;
}

std::optional<bool> ExpectedBool(std::string_view text) {
  if (SameIgnoringCase(text, "true")) return true;
  if (SameIgnoringCase(text, "false")) return false;
  return std::nullopt;
}

template <class Value, class Expected>
void CheckReader(const std::optional<Value>& read, const Expected& expected, const char* what) {
  Require(read.has_value() == expected.has_value(), what);
  if (read) Require(static_cast<int64_t>(*read) == static_cast<int64_t>(*expected), what);
}

void CheckReaders(const std::string& text) {
  CheckReader(alpaca::ParseUint32(text), ExpectedUint32(text), "ParseUint32");
  CheckReader(alpaca::ParseInt32(text), ExpectedInt32(text), "ParseInt32");
  CheckReader(alpaca::ParseBool(text), ExpectedBool(text), "ParseBool");
}

const std::string* ExpectedFind(HttpMethod method, const std::vector<Parameter>& parameters,
                                std::string_view name) {
  for (const Parameter& parameter : parameters) {
    const bool matches =
        method == HttpMethod::Get ? SameIgnoringCase(parameter.name, name) : parameter.name == name;
    if (matches) return &parameter.value;
  }
  return nullptr;
}

void CheckLookups(FuzzInput& input) {
  const HttpMethod method = input.Choice(2) == 0 ? HttpMethod::Get : HttpMethod::Put;
  std::vector<Parameter> parameters;
  while (!input.Empty() && parameters.size() < 16) {
    std::string name =
        input.Choice(2) == 0 ? std::string(kNames[input.Choice(std::size(kNames))]) : input.Text();
    parameters.push_back({std::move(name), input.Text()});
  }
  const AlpacaParameters reader(method, parameters);
  for (const std::string_view name : kNames) {
    const std::string* found = reader.Find(name);
    const std::string* expected = ExpectedFind(method, parameters, name);
    Require((found == nullptr) == (expected == nullptr), "Find disagrees on presence");
    if (found != nullptr) Require(*found == *expected, "Find picked another parameter");

    const std::optional<int64_t> number = expected ? ExpectedInt32(*expected) : std::nullopt;
    try {
      const int32_t value = reader.RequiredInt32(name);
      Require(number.has_value() && value == *number, "RequiredInt32 value");
    } catch (const ParameterError&) {
      Require(!number.has_value(), "RequiredInt32 refused a number");
    }
    const std::optional<bool> flag = expected ? ExpectedBool(*expected) : std::nullopt;
    try {
      const bool value = reader.RequiredBool(name);
      Require(flag.has_value() && value == *flag, "RequiredBool value");
    } catch (const ParameterError&) {
      Require(!flag.has_value(), "RequiredBool refused a truth value");
    }
  }
  const std::string* clientId = ExpectedFind(method, parameters, "ClientID");
  const std::optional<int64_t> id = clientId ? ExpectedUint32(*clientId) : std::nullopt;
  Require(reader.ClientId() == id.value_or(0), "ClientId");
  const std::string* transaction = ExpectedFind(method, parameters, "ClientTransactionID");
  const std::optional<int64_t> number = transaction ? ExpectedUint32(*transaction) : std::nullopt;
  Require(reader.ClientTransactionId() == number.value_or(0), "ClientTransactionId");
}

}  // namespace
}  // namespace kavrel::fuzz

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  kavrel::fuzz::FuzzInput input(data, size);
  kavrel::fuzz::CheckReaders(input.Text());
  kavrel::fuzz::CheckLookups(input);
  return 0;
}
