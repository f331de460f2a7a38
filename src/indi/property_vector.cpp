#include "indi/property_vector.h"

#include <cmath>
#include <cstdio>

namespace kavrel::indi {
namespace {

std::string_view PermissionName(Permission permission) {
  switch (permission) {
    case Permission::ReadOnly:
      return "ro";
    case Permission::WriteOnly:
      return "wo";
    case Permission::ReadWrite:
      return "rw";
  }
  return "ro";
}

std::string_view RuleName(SwitchRule rule) {
  switch (rule) {
    case SwitchRule::OneOfMany:
      return "OneOfMany";
    case SwitchRule::AtMostOne:
      return "AtMostOne";
    case SwitchRule::AnyOfMany:
      return "AnyOfMany";
  }
  return "OneOfMany";
}

std::string_view KindName(VectorKind kind) {
  switch (kind) {
    case VectorKind::Text:
      return "Text";
    case VectorKind::Number:
      return "Number";
    case VectorKind::Switch:
      return "Switch";
    case VectorKind::Light:
      return "Light";
  }
  return "Text";
}

std::string MemberText(VectorKind kind, const Member& member) {
  switch (kind) {
    case VectorKind::Text:
      return member.text;
    case VectorKind::Number:
      return FormatNumber(member.value);
    case VectorKind::Switch:
      return member.on ? "On" : "Off";
    case VectorKind::Light:
      return "Idle";
  }
  return {};
}

XmlElement Vector(std::string verb, const PropertyVector& vector, const std::string& device,
                  const std::string& timestamp, const std::string& message,
                  bool withLimits = false) {
  const bool defining = verb == "def";
  XmlElement element;
  element.name = VectorElementName(verb, vector.kind);
  element.Set("device", device).Set("name", vector.name);
  if (defining) {
    element.Set("label", vector.label).Set("group", vector.group);
  }
  element.Set("state", std::string(StateName(vector.state)));
  if (defining && vector.kind != VectorKind::Light) {
    element.Set("perm", std::string(PermissionName(vector.permission)));
  }
  if (defining && vector.kind == VectorKind::Switch) {
    element.Set("rule", std::string(RuleName(vector.rule)));
  }
  if (vector.kind != VectorKind::Light) {
    element.Set("timeout", std::to_string(vector.timeoutSeconds));
  }
  element.Set("timestamp", timestamp);
  if (!message.empty()) element.Set("message", message);
  const std::string memberElement = (defining ? "def" : "one") + std::string(KindName(vector.kind));
  for (const Member& member : vector.members) {
    XmlElement child;
    child.name = memberElement;
    child.Set("name", member.name);
    if (defining) {
      child.Set("label", member.label);
      if (vector.kind == VectorKind::Number) child.Set("format", member.format);
    }
    if ((defining || withLimits) && vector.kind == VectorKind::Number) {
      child.Set("min", FormatNumber(member.minimum))
          .Set("max", FormatNumber(member.maximum))
          .Set("step", FormatNumber(member.step));
    }
    child.text = MemberText(vector.kind, member);
    element.children.push_back(std::move(child));
  }
  return element;
}

}  // namespace

Member* PropertyVector::Find(std::string_view memberName) {
  for (Member& member : members) {
    if (member.name == memberName) return &member;
  }
  return nullptr;
}

const Member* PropertyVector::Find(std::string_view memberName) const {
  return const_cast<PropertyVector*>(this)->Find(memberName);
}

void PropertyVector::Select(std::string_view memberName) {
  for (Member& member : members) member.on = member.name == memberName;
}

std::string_view StateName(PropertyState state) {
  switch (state) {
    case PropertyState::Idle:
      return "Idle";
    case PropertyState::Ok:
      return "Ok";
    case PropertyState::Busy:
      return "Busy";
    case PropertyState::Alert:
      return "Alert";
  }
  return "Idle";
}

std::string VectorElementName(std::string_view verb, VectorKind kind) {
  return std::string(verb) + std::string(KindName(kind)) + "Vector";
}

std::optional<VectorKind> KindOfNewVector(std::string_view elementName) {
  for (VectorKind kind : {VectorKind::Text, VectorKind::Number, VectorKind::Switch}) {
    if (elementName == VectorElementName("new", kind)) return kind;
  }
  return std::nullopt;
}

std::string OneElementName(VectorKind kind) { return "one" + std::string(KindName(kind)); }

XmlElement Definition(const PropertyVector& vector, const std::string& device,
                      const std::string& timestamp, const std::string& message) {
  return Vector("def", vector, device, timestamp, message);
}

XmlElement Update(const PropertyVector& vector, const std::string& device,
                  const std::string& timestamp, const std::string& message) {
  return Vector("set", vector, device, timestamp, message);
}

XmlElement LimitsUpdate(const PropertyVector& vector, const std::string& device,
                        const std::string& timestamp) {
  return Vector("set", vector, device, timestamp, {}, true);
}

XmlElement Deletion(const std::string& device, const std::string& name,
                    const std::string& timestamp) {
  XmlElement element;
  element.name = "delProperty";
  element.Set("device", device).Set("name", name).Set("timestamp", timestamp);
  return element;
}

XmlElement Message(const std::string& device, const std::string& timestamp,
                   const std::string& message) {
  XmlElement element;
  element.name = "message";
  element.Set("device", device).Set("timestamp", timestamp).Set("message", message);
  return element;
}

std::string FormatNumber(double value) {
  char text[64];
  if (std::isfinite(value) && value == std::floor(value) && std::fabs(value) < 1e15) {
    std::snprintf(text, sizeof text, "%.0f", value);
  } else {
    std::snprintf(text, sizeof text, "%.10g", value);
  }
  return text;
}

}  // namespace kavrel::indi
