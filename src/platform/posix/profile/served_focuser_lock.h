// Which focusers a running server holds: `kavrel serve` keeps an flock on
// <profile directory>/Focuser.NAME.served for each focuser it serves, for
// as long as it runs, with its process ID in the file for messages. The lock
// goes with the process however it ends, so a killed server leaves nothing
// stale. `kavrel config remove` takes the same lock, so a focuser is never
// removed under a server, nor served while it is being removed.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace kavrel {

class ServedFocuserLock {
 public:
  // Takes the lock of the focuser `name`; fails with a DriverError naming
  // the process that holds it. In a directory this process may not write it
  // holds nothing (and no remove can be made there).
  ServedFocuserLock(const std::filesystem::path& directory, const std::string& name,
                    const std::string& holder);
  ~ServedFocuserLock();
  ServedFocuserLock(const ServedFocuserLock&) = delete;
  ServedFocuserLock& operator=(const ServedFocuserLock&) = delete;

  static std::filesystem::path PathOf(const std::filesystem::path& directory,
                                      const std::string& name);

 private:
  int m_Descriptor = -1;
};

}  // namespace kavrel
