// One INDI message as a small tree: a top-level element of the stream with
// its attributes in document order, its text and its child elements. Both
// what the stream reader hands on and what the writer turns into text.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kavrel::indi {

struct XmlElement {
  std::string name;
  std::vector<std::pair<std::string, std::string>> attributes;
  std::string text;
  std::vector<XmlElement> children;

  // The attribute's value, or nullptr when the element has none of that name.
  const std::string* Attribute(std::string_view attributeName) const {
    for (const auto& [key, value] : attributes) {
      if (key == attributeName) return &value;
    }
    return nullptr;
  }
  XmlElement& Set(std::string key, std::string value) {
    attributes.emplace_back(std::move(key), std::move(value));
    return *this;
  }
};

}  // namespace kavrel::indi
