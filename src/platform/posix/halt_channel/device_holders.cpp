#include "platform/posix/halt_channel/device_holders.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <optional>
#include <system_error>

namespace kavrel {
namespace {

std::optional<pid_t> ProcessNumber(const std::string& name) {
  if (name.empty() ||
      !std::all_of(name.begin(), name.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    return std::nullopt;
  }
  return static_cast<pid_t>(std::stol(name));
}

bool HoldsDevice(const std::filesystem::path& descriptors, const std::string& device) {
  std::error_code error;
  for (std::filesystem::directory_iterator entry(descriptors, error), end; !error && entry != end;
       entry.increment(error)) {
    std::error_code linkError;
    const std::filesystem::path target = std::filesystem::read_symlink(entry->path(), linkError);
    if (!linkError && target == device) return true;
  }
  return false;
}

}  // namespace

std::vector<DeviceHolder> FindDeviceHolders(const std::string& canonicalDevice,
                                            const std::string& proc) {
  std::vector<DeviceHolder> holders;
  const pid_t self = ::getpid();
  std::error_code error;
  for (std::filesystem::directory_iterator entry(proc, error), end; !error && entry != end;
       entry.increment(error)) {
    const std::optional<pid_t> pid = ProcessNumber(entry->path().filename().string());
    if (!pid || *pid == self) continue;
    if (!HoldsDevice(entry->path() / "fd", canonicalDevice)) continue;
    DeviceHolder holder;
    holder.pid = *pid;
    struct stat status {};
    if (::stat(entry->path().c_str(), &status) == 0) holder.uid = status.st_uid;
    std::ifstream comm(entry->path() / "comm");
    std::getline(comm, holder.name);
    holders.push_back(holder);
  }
  std::sort(holders.begin(), holders.end(),
            [](const DeviceHolder& a, const DeviceHolder& b) { return a.pid < b.pid; });
  return holders;
}

}  // namespace kavrel
