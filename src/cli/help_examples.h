// The "Examples:" block at the end of a command's --help: each example a
// command line a user can type, with what it does beside it.
#pragma once

#include <string>
#include <vector>

namespace kavrel::cli {

struct HelpExample {
  std::string commandLine;  // "kavrel --device /dev/ttyUSB0 status"
  std::string effect;       // "link, show the focuser, unlink"
};

std::string FormatExamples(const std::vector<HelpExample>& examples);

}  // namespace kavrel::cli
