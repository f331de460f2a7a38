// The options every kavrel command understands: where the profile lives,
// which device to open for this run, whether to trace the wire, and whether
// data goes out as JSON.
#pragma once

#include <optional>
#include <string>

namespace kavrel::cli {

struct GlobalOptions {
  std::optional<std::string> profileDirectory;
  std::optional<std::string> devicePath;
  bool trace = false;
  bool json = false;
};

}  // namespace kavrel::cli
