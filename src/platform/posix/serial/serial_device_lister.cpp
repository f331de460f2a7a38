#include "platform/posix/serial/serial_device_lister.h"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <string>
#include <string_view>
#include <system_error>

namespace kavrel {
namespace {

namespace fs = std::filesystem;

constexpr std::array<std::string_view, 3> kNodeFamilies = {"ttyUSB", "ttyACM", "ttyS"};

// The number after the family's prefix, or none when the rest is not digits.
std::optional<unsigned long> NodeNumber(std::string_view name, std::string_view family) {
  if (!name.starts_with(family) || name.size() == family.size() || name.size() > family.size() + 9)
    return std::nullopt;
  const std::string_view digits = name.substr(family.size());
  if (!std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }))
    return std::nullopt;
  return std::stoul(std::string(digits));
}

std::vector<fs::directory_entry> Entries(const fs::path& directory) {
  std::vector<fs::directory_entry> entries;
  std::error_code error;
  for (fs::directory_iterator it(directory, error), end; !error && it != end; it.increment(error)) {
    entries.push_back(*it);
  }
  return entries;
}

std::vector<DeviceListEntry> ByIdLinks(const fs::path& deviceDirectory) {
  std::vector<DeviceListEntry> devices;
  for (const fs::directory_entry& entry : Entries(deviceDirectory / "serial" / "by-id")) {
    std::string name = entry.path().filename().string();
    std::error_code error;
    const fs::path target = fs::read_symlink(entry.path(), error);
    if (!error) name += " (" + target.filename().string() + ")";
    devices.push_back({entry.path().string(), std::move(name)});
  }
  std::sort(devices.begin(), devices.end(),
            [](const DeviceListEntry& a, const DeviceListEntry& b) { return a.path < b.path; });
  return devices;
}

}  // namespace

fs::path ResolveDeviceDirectory(const std::optional<fs::path>& directoryOption) {
  if (directoryOption) return *directoryOption;
  const char* variable = std::getenv(kDeviceDirectoryVariable);
  if (variable != nullptr && *variable != '\0') return variable;
  return "/dev";
}

std::vector<DeviceListEntry> ListSerialDevices(const fs::path& deviceDirectory) {
  std::vector<DeviceListEntry> devices = ByIdLinks(deviceDirectory);
  const std::vector<fs::directory_entry> entries = Entries(deviceDirectory);
  for (std::string_view family : kNodeFamilies) {
    std::vector<std::pair<unsigned long, std::string>> nodes;
    for (const fs::directory_entry& entry : entries) {
      const std::string name = entry.path().filename().string();
      if (auto number = NodeNumber(name, family))
        nodes.emplace_back(*number, entry.path().string());
    }
    std::sort(nodes.begin(), nodes.end());
    for (auto& [number, path] : nodes) devices.push_back({path, path});
  }
  return devices;
}

}  // namespace kavrel
