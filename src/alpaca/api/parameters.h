// The parameters of one Alpaca request and the rules for reading them: names
// in a GET query are matched without regard to case, names in a PUT form
// exactly (a mis-cased name counts as absent). ClientID and
// ClientTransactionID are unsigned 32-bit numbers, 0 when absent or unreadable.
// A required value that is missing or unreadable is a ParameterError, which
// the server answers with HTTP 400 and the error's text.
#pragma once

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace kavrel::alpaca {

enum class HttpMethod { Get, Put };

struct Parameter {
  std::string name;
  std::string value;
};

class ParameterError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class AlpacaParameters {
 public:
  AlpacaParameters(HttpMethod method, std::vector<Parameter> parameters)
      : m_Method(method), m_Parameters(std::move(parameters)) {}

  // The value of the first parameter called `name` under the method's rule.
  const std::string* Find(std::string_view name) const;

  uint32_t ClientId() const;
  uint32_t ClientTransactionId() const;

  // Fail with ParameterError when the value is missing or is not of the type.
  int32_t RequiredInt32(std::string_view name) const;
  bool RequiredBool(std::string_view name) const;
  const std::string& RequiredText(std::string_view name) const;

 private:
  uint32_t OptionalUint32(std::string_view name) const;

  HttpMethod m_Method;
  std::vector<Parameter> m_Parameters;
};

// Decimal digits only, within range; no sign, blank or other character.
std::optional<uint32_t> ParseUint32(std::string_view text);
// Decimal digits with an optional leading "-" or "+", within 32-bit signed range.
std::optional<int32_t> ParseInt32(std::string_view text);
// "true" or "false" in any letter case.
std::optional<bool> ParseBool(std::string_view text);
bool EqualsIgnoringCase(std::string_view left, std::string_view right);

}  // namespace kavrel::alpaca
