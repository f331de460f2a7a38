// One INDI property as the device holds it: a named vector of text, number,
// switch or light members with its state, permission and (for switches) rule,
// and the def*, set* and delProperty messages that tell clients about it.
// Member order is kept as declared: clients address members by index too.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "indi/xml_element.h"

namespace kavrel::indi {

enum class VectorKind { Text, Number, Switch, Light };
enum class PropertyState { Idle, Ok, Busy, Alert };
enum class Permission { ReadOnly, WriteOnly, ReadWrite };
enum class SwitchRule { OneOfMany, AtMostOne, AnyOfMany };

struct Member {
  std::string name;
  std::string label;
  // Text members: the text. Number members: unused.
  std::string text;
  double value = 0;
  double minimum = 0;
  double maximum = 0;
  double step = 1;
  std::string format = "%.0f";
  // Switch members: On; light members: ignored (lights stay Idle).
  bool on = false;
};

struct PropertyVector {
  VectorKind kind = VectorKind::Text;
  std::string name;
  std::string label;
  std::string group;
  Permission permission = Permission::ReadWrite;
  SwitchRule rule = SwitchRule::OneOfMany;
  PropertyState state = PropertyState::Idle;
  // Seconds a client should wait for a change to take effect.
  int timeoutSeconds = 0;
  std::vector<Member> members;

  Member* Find(std::string_view memberName);
  const Member* Find(std::string_view memberName) const;
  // Switches of a OneOfMany vector: `memberName` On, every other Off.
  void Select(std::string_view memberName);
};

std::string_view StateName(PropertyState state);
// "defNumberVector", "setSwitchVector", "newTextVector", ...
std::string VectorElementName(std::string_view verb, VectorKind kind);
// The kind of a new*Vector element's name, or nullopt for any other name.
std::optional<VectorKind> KindOfNewVector(std::string_view elementName);
// "oneNumber", "oneSwitch", ...
std::string OneElementName(VectorKind kind);

// `message` empty means no message attribute.
XmlElement Definition(const PropertyVector& vector, const std::string& device,
                      const std::string& timestamp, const std::string& message = {});
XmlElement Update(const PropertyVector& vector, const std::string& device,
                  const std::string& timestamp, const std::string& message = {});
// A setNumberVector whose members carry their min, max and step beside the
// value: how a device moves the limits of a number vector it defined.
XmlElement LimitsUpdate(const PropertyVector& vector, const std::string& device,
                        const std::string& timestamp);
XmlElement Deletion(const std::string& device, const std::string& name,
                    const std::string& timestamp);
XmlElement Message(const std::string& device, const std::string& timestamp,
                   const std::string& message);

// A number as INDI carries it: an integer without a fractional part, any
// other value with as many digits as it needs.
std::string FormatNumber(double value);

}  // namespace kavrel::indi
