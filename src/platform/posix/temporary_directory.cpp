#include "platform/posix/temporary_directory.h"

#include <stdlib.h>

#include <cerrno>
#include <cstring>

#include "errors/errors.h"

namespace kavrel {

TemporaryDirectory::TemporaryDirectory(const std::string& prefix) {
  const std::filesystem::path folder = std::filesystem::temp_directory_path();
  std::string pattern = (folder / (prefix + "-XXXXXX")).string();
  if (::mkdtemp(pattern.data()) == nullptr) {
    throw DriverError(errors::kProfileFailure, errors::kProfileSource,
                      "Cannot create a temporary directory in " + folder.string() + ": " +
                          std::strerror(errno) + ".");
  }
  m_Path = pattern;
}

TemporaryDirectory::~TemporaryDirectory() {
  std::error_code ignored;
  std::filesystem::remove_all(m_Path, ignored);
}

}  // namespace kavrel
