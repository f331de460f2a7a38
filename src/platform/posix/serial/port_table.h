// The port table of a profile file: which device path a port number stands
// for when it is not /dev/ttyS{n-1} (set with `kavrel config port N PATH`).
// Each focuser has its own (see FocuserList): the first's is the file's
// [ports] table, an added one's the "Ports" subkey of its entry.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>

#include "identity/driver_identity.h"
#include "platform/posix/profile/profile_file.h"

namespace kavrel {

class PortTable {
 public:
  explicit PortTable(std::filesystem::path directory, std::string deviceType = "Focuser",
                     std::string focuserDriverId = kDriverId);

  std::optional<std::string> DevicePath(int16_t portNumber) const;
  std::map<int16_t, std::string> Entries() const;
  // Refuses a path that is not absolute.
  void Map(int16_t portNumber, const std::string& devicePath);
  void Unmap(int16_t portNumber);

 private:
  std::map<int16_t, std::string> Read(const ProfileDocument& document) const;

  ProfileFile m_File;
  std::string m_FocuserDriverId;
};

}  // namespace kavrel
