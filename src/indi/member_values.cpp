#include "indi/member_values.h"

#include <charconv>
#include <cmath>
#include <string_view>

namespace kavrel::indi {
namespace {

std::string_view Trim(std::string_view text) {
  const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; };
  while (!text.empty() && blank(text.front())) text.remove_prefix(1);
  while (!text.empty() && blank(text.back())) text.remove_suffix(1);
  return text;
}

std::string MemberList(const PropertyVector& property) {
  std::string list;
  for (const Member& member : property.members) {
    if (!list.empty()) list += ", ";
    list += member.name;
  }
  return list;
}

}  // namespace

std::optional<double> ParseIndiNumber(const std::string& text) {
  std::string_view trimmed = Trim(text);
  if (!trimmed.empty() && trimmed.front() == '+') trimmed.remove_prefix(1);
  if (trimmed.empty()) return std::nullopt;
  double value = 0;
  const auto [end, error] =
      std::from_chars(trimmed.data(), trimmed.data() + trimmed.size(), value,
                      std::chars_format::fixed | std::chars_format::scientific);
  if (error != std::errc() || end != trimmed.data() + trimmed.size()) return std::nullopt;
  if (!std::isfinite(value)) return std::nullopt;
  return value;
}

std::variant<std::vector<MemberValue>, Refusal> ReadMemberValues(const XmlElement& message,
                                                                 const PropertyVector& property) {
  const std::string one = OneElementName(property.kind);
  std::vector<MemberValue> values;
  for (const XmlElement& child : message.children) {
    if (child.name != one) {
      return Refusal{property.name + " takes " + one + " elements, not " + child.name};
    }
    const std::string* name = child.Attribute("name");
    if (!name) return Refusal{"an element " + one + " of " + property.name + " names no member"};
    if (!property.Find(*name)) {
      return Refusal{property.name + " has no member " + *name +
                     " (its members: " + MemberList(property) + ")"};
    }
    for (const MemberValue& earlier : values) {
      if (earlier.name == *name) return Refusal{property.name + ": " + *name + " given twice"};
    }
    MemberValue value;
    value.name = *name;
    switch (property.kind) {
      case VectorKind::Number: {
        const std::optional<double> number = ParseIndiNumber(child.text);
        if (!number) {
          return Refusal{property.name + "." + *name + ": \"" + child.text +
                         "\" is not a number (a decimal number is expected)"};
        }
        value.number = *number;
        break;
      }
      case VectorKind::Switch: {
        const std::string_view state = Trim(child.text);
        if (state != "On" && state != "Off") {
          return Refusal{property.name + "." + *name + ": \"" + child.text +
                         "\" is not a switch state (On or Off)"};
        }
        value.on = state == "On";
        break;
      }
      case VectorKind::Text:
      case VectorKind::Light:
        value.text = child.text;
        break;
    }
    values.push_back(std::move(value));
  }
  if (values.empty()) {
    return Refusal{"a new value for " + property.name + " with no members (send at least one " +
                   OneElementName(property.kind) + ")"};
  }
  return values;
}

}  // namespace kavrel::indi
