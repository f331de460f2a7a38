// A new directory of a benchmark's own (its profile, its scripts) under the
// system's temporary one, named `prefix` and six random characters; empty
// when none could be made.
#pragma once

#include <filesystem>
#include <string>

namespace kavrel::bench {

std::filesystem::path NewTemporaryDirectory(const std::string& prefix);

}  // namespace kavrel::bench
