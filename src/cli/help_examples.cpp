#include "cli/help_examples.h"

#include <algorithm>

namespace kavrel::cli {

std::string FormatExamples(const std::vector<HelpExample>& examples) {
  std::size_t width = 0;
  for (const HelpExample& example : examples) {
    width = std::max(width, example.commandLine.size());
  }
  std::string text = "Examples:\n";
  for (const HelpExample& example : examples) {
    std::string line = "  " + example.commandLine;
    if (!example.effect.empty()) {
      line.resize(2 + width + 2, ' ');
      line += "# " + example.effect;
    }
    text += line + "\n";
  }
  return text;
}

}  // namespace kavrel::cli
