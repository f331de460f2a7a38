#include "platform/posix/halt_channel/halt_channel_address.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <system_error>

namespace kavrel {
namespace {

constexpr const char* kDirectoryName = "kavrel";
constexpr const char* kSystemDirectory = "/run/kavrel";

bool KeptAsIs(char character) {
  const bool letter =
      (character >= 'a' && character <= 'z') || (character >= 'A' && character <= 'Z');
  const bool digit = character >= '0' && character <= '9';
  return letter || digit || character == '.' || character == '_' || character == '-';
}

}  // namespace

std::string CanonicalDevicePath(const std::string& devicePath) {
  std::error_code error;
  const std::filesystem::path canonical = std::filesystem::weakly_canonical(devicePath, error);
  return error ? devicePath : canonical.string();
}

std::string HaltChannelName(const std::string& canonicalDevice) {
  std::string_view rest = canonicalDevice;
  if (rest.starts_with('/')) rest.remove_prefix(1);
  std::string name;
  for (const char character : rest) {
    if (character == '/') {
      name += '+';
    } else if (KeptAsIs(character)) {
      name += character;
    } else {
      char escaped[4];
      std::snprintf(escaped, sizeof escaped, "%%%02X", static_cast<unsigned char>(character));
      name += escaped;
    }
  }
  return name;
}

std::optional<std::filesystem::path> HaltChannelDirectory() {
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  if (runtime != nullptr && runtime[0] == '/')
    return std::filesystem::path(runtime) / kDirectoryName;
  if (::geteuid() == 0) return std::filesystem::path(kSystemDirectory);
  // A service run under its own user gets /run/kavrel from its unit.
  std::error_code error;
  if (std::filesystem::is_directory(kSystemDirectory, error)) {
    return std::filesystem::path(kSystemDirectory);
  }
  return std::nullopt;
}

std::vector<std::filesystem::path> HaltChannelCandidates(const std::string& canonicalDevice,
                                                         const std::vector<uid_t>& holderUsers) {
  const std::string name = HaltChannelName(canonicalDevice);
  std::vector<std::filesystem::path> candidates;
  const auto add = [&candidates, &name](const std::filesystem::path& directory) {
    const std::filesystem::path socket = directory / name;
    if (std::find(candidates.begin(), candidates.end(), socket) == candidates.end()) {
      candidates.push_back(socket);
    }
  };
  if (const std::optional<std::filesystem::path> own = HaltChannelDirectory()) add(*own);
  for (const uid_t user : holderUsers) {
    add(std::filesystem::path("/run/user") / std::to_string(user) / kDirectoryName);
  }
  add(kSystemDirectory);
  return candidates;
}

}  // namespace kavrel
