// The member values of a new*Vector a client sent, read strictly: every
// child must be the one* element of the vector's kind and name a member of
// the property, numbers must be plain decimal numbers and switches "On" or
// "Off". Anything else refuses the whole vector with a reason a person can
// act on, so a half-understood request never moves the focuser.
#pragma once

#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "indi/property_vector.h"
#include "indi/xml_element.h"

namespace kavrel::indi {

struct MemberValue {
  std::string name;
  std::string text;   // text members
  double number = 0;  // number members
  bool on = false;    // switch members
};

struct Refusal {
  std::string reason;
};

std::variant<std::vector<MemberValue>, Refusal> ReadMemberValues(const XmlElement& message,
                                                                 const PropertyVector& property);

// A decimal number with optional surrounding blanks, finite; nullopt for
// anything else.
std::optional<double> ParseIndiNumber(const std::string& text);

}  // namespace kavrel::indi
