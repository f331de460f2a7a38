#include "platform/posix/profile/profile_directory.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "errors/errors.h"
#include "platform/posix/system_reason.h"

namespace kavrel {
namespace {

std::optional<std::filesystem::path> Environment(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr || *value == '\0') return std::nullopt;
  return std::filesystem::path(value);
}

std::optional<std::filesystem::path> HomeDirectory() {
  if (auto home = Environment("HOME")) return home;
  if (const passwd* user = ::getpwuid(::getuid()); user != nullptr && user->pw_dir != nullptr) {
    return std::filesystem::path(user->pw_dir);
  }
  return std::nullopt;
}

}  // namespace

std::filesystem::path ResolveProfileDirectory(
    const std::optional<std::filesystem::path>& profileOption) {
  if (profileOption && !profileOption->empty()) return *profileOption;
  if (auto directory = Environment("KAVREL_PROFILE_DIR")) return *directory;
  // A relative XDG_CONFIG_HOME is invalid and to be ignored.
  if (auto config = Environment("XDG_CONFIG_HOME"); config && config->is_absolute()) {
    return *config / "kavrel";
  }
  if (auto home = HomeDirectory()) return *home / ".config" / "kavrel";
  throw DriverError(errors::kProfileFailure, errors::kProfileSource,
                    "No profile directory: give --profile DIR or set KAVREL_PROFILE_DIR "
                    "(neither XDG_CONFIG_HOME nor a home directory is known).");
}

void CreateProfileDirectory(const std::filesystem::path& directory) {
  std::filesystem::path partial;
  for (const auto& part : directory) {
    partial /= part;
    if (::mkdir(partial.c_str(), 0700) == 0 || errno == EEXIST) continue;
    int error = errno;
    throw DriverError(errors::kProfileFailure, errors::kProfileSource,
                      "Cannot create the profile directory " + partial.string() + ": " +
                          SystemReason(error) + ".");
  }
  struct stat status {};
  if (::stat(directory.c_str(), &status) != 0 || !S_ISDIR(status.st_mode)) {
    throw DriverError(errors::kProfileFailure, errors::kProfileSource,
                      "The profile directory " + directory.string() + " is not a directory.");
  }
}

}  // namespace kavrel
