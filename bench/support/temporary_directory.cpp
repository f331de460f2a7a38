/*
 * Creates a uniquely named directory through mkdtemp, which rewrites the pattern's six X
 * characters in place, and reports failure as an empty path.
 */
#include "temporary_directory.h"

#include <stdlib.h>

#include <system_error>

namespace kavrel::bench {

std::filesystem::path NewTemporaryDirectory(const std::string& prefix) {
  std::error_code error;
  const std::filesystem::path temporary = std::filesystem::temp_directory_path(error);
  if (error) return {};
  std::string pattern = (temporary / (prefix + "-XXXXXX")).string();
  if (mkdtemp(pattern.data()) == nullptr) return {};
  return pattern;
}

}  // namespace kavrel::bench
