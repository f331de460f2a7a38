// Who may open a device, as the system reports it (stat, the group
// database), for advice after a permission failure: the owning group by name
// and the mode as ls -l prints it, with the owner.
#pragma once

#include <optional>
#include <string>

namespace kavrel {

struct DeviceAccess {
  std::string user;   // the owner's name, or its number when the user database has none
  std::string group;  // its name, or its number when the group database has none
  std::string mode;   // "crw-rw----"
};

// Nothing when the device cannot be examined.
std::optional<DeviceAccess> ReadDeviceAccess(const std::string& path);

}  // namespace kavrel
