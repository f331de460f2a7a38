#include "alpaca/api/parameters.h"

#include <cctype>
#include <charconv>
#include <limits>

namespace kavrel::alpaca {

namespace {

constexpr std::string_view kClientId = "ClientID";
constexpr std::string_view kClientTransactionId = "ClientTransactionID";

bool AllDigits(std::string_view text) {
  if (text.empty()) return false;
  for (char character : text) {
    if (character < '0' || character > '9') return false;
  }
  return true;
}

}  // namespace

bool EqualsIgnoringCase(std::string_view left, std::string_view right) {
  if (left.size() != right.size()) return false;
  for (size_t index = 0; index < left.size(); ++index) {
    if (std::tolower(static_cast<unsigned char>(left[index])) !=
        std::tolower(static_cast<unsigned char>(right[index]))) {
      return false;
    }
  }
  return true;
}

std::optional<uint32_t> ParseUint32(std::string_view text) {
  if (!AllDigits(text)) return std::nullopt;
  uint32_t value = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

std::optional<int32_t> ParseInt32(std::string_view text) {
  bool negative = false;
  if (!text.empty() && (text.front() == '-' || text.front() == '+')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  if (!AllDigits(text)) return std::nullopt;
  // Parse the magnitude wide so that the most negative value is accepted.
  int64_t magnitude = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), magnitude);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  const int64_t value = negative ? -magnitude : magnitude;
  if (value < std::numeric_limits<int32_t>::min() || value > std::numeric_limits<int32_t>::max()) {
    return std::nullopt;
  }
  return static_cast<int32_t>(value);
}

std::optional<bool> ParseBool(std::string_view text) {
  if (EqualsIgnoringCase(text, "true")) return true;
  if (EqualsIgnoringCase(text, "false")) return false;
  return std::nullopt;
}

const std::string* AlpacaParameters::Find(std::string_view name) const {
  for (const Parameter& parameter : m_Parameters) {
    const bool matches = m_Method == HttpMethod::Get ? EqualsIgnoringCase(parameter.name, name)
                                                     : parameter.name == name;
    if (matches) return &parameter.value;
  }
  return nullptr;
}

uint32_t AlpacaParameters::ClientId() const { return OptionalUint32(kClientId); }

uint32_t AlpacaParameters::ClientTransactionId() const {
  return OptionalUint32(kClientTransactionId);
}

uint32_t AlpacaParameters::OptionalUint32(std::string_view name) const {
  const std::string* text = Find(name);
  if (text == nullptr) return 0;
  return ParseUint32(*text).value_or(0);
}

const std::string& AlpacaParameters::RequiredText(std::string_view name) const {
  const std::string* text = Find(name);
  if (text == nullptr) {
    throw ParameterError("Missing parameter " + std::string(name) +
                         (m_Method == HttpMethod::Put ? " (form names are case-sensitive)" : ""));
  }
  return *text;
}

namespace {

// The parsed value of parameter `name`, or the error naming what it should be.
template <class Value>
Value Parsed(std::string_view name, const std::string& text, std::optional<Value> value,
             std::string_view expected) {
  if (!value) {
    throw ParameterError("Parameter " + std::string(name) + " is not " + std::string(expected) +
                         ": \"" + text + "\"");
  }
  return *value;
}

}  // namespace

int32_t AlpacaParameters::RequiredInt32(std::string_view name) const {
  const std::string& text = RequiredText(name);
  return Parsed(name, text, ParseInt32(text), "a 32-bit integer");
}

bool AlpacaParameters::RequiredBool(std::string_view name) const {
  const std::string& text = RequiredText(name);
  return Parsed(name, text, ParseBool(text), "True or False");
}

}  // namespace kavrel::alpaca
