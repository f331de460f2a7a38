#include "setup/setup_layout.h"

#include <algorithm>

namespace kavrel {

const LayoutElement* FindLayoutElement(std::string_view name) {
  const auto found =
      std::find_if(kSetupLayout.begin(), kSetupLayout.end(),
                   [name](const LayoutElement& element) { return element.name == name; });
  return found == kSetupLayout.end() ? nullptr : &*found;
}

TwipsRectangle ClientRectangle(const LayoutElement& element) {
  TwipsRectangle rectangle{element.left, element.top, element.width, element.height};
  for (const LayoutElement* container = FindLayoutElement(element.container); container != nullptr;
       container = FindLayoutElement(container->container)) {
    rectangle.left += container->left;
    rectangle.top += container->top;
  }
  return rectangle;
}

std::string PlainCaption(std::string_view caption) {
  std::string plain;
  for (std::string_view::size_type index = 0; index < caption.size(); ++index) {
    // "&&" stands for one "&".
    if (caption[index] == '&' && index + 1 < caption.size()) ++index;
    plain += caption[index];
  }
  return plain;
}

}  // namespace kavrel
