// The options every kavrel command understands: where the profile lives,
// which of its focusers, which device to open for this run, whether to trace the wire, and whether
// data goes out as JSON.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace kavrel::cli {

struct GlobalOptions {
  std::optional<std::string> profileDirectory;
  std::optional<std::string> devicePath;
  // --focuser NAME, as often as given: which focusers of the profile (none:
  // the first; serve: every one).
  std::vector<std::string> focusers;
  bool trace = false;
  bool json = false;
};

}  // namespace kavrel::cli
