// The focusers a profile holds. The first is the one every profile has: its
// settings under the driver ID "Kavrel.focuser" and its port table at the top
// of Focuser.toml, exactly as a profile of one focuser has always been kept,
// so such a file reads and is written unchanged. Each added focuser NAME has
// its own entry, "Kavrel.focuser.NAME", holding its seventeen settings, its
// Alpaca UniqueID and, in the entry's "Ports" subkey, its own port table: a
// "COM Port" number means a device of that focuser only, so two focusers can
// both keep COM Port 1 and open different controllers.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "platform/posix/profile/profile_file.h"

namespace kavrel {

// The name of the first focuser, which every profile has and none removes.
inline constexpr const char* kFirstFocuserName = "Kavrel";
// The subkey of an added focuser's entry that holds its port table.
inline constexpr const char* kPortsSubKey = "Ports";
inline constexpr size_t kLongestFocuserName = 32;

// Fails with a DriverError saying what a name may be: 1 to 32 letters,
// digits, '-' and '_', starting with a letter or digit.
void CheckFocuserName(const std::string& name);
// The driver ID the settings of the focuser `name` are kept under.
std::string FocuserDriverId(const std::string& name);

class FocuserList {
 public:
  explicit FocuserList(std::filesystem::path directory);

  // The first focuser, then the added ones in the order of their names.
  std::vector<std::string> Names() const;
  // The stored spelling of the focuser `typed` names, in any letter case.
  std::optional<std::string> Find(const std::string& typed) const;
  // As Find; fails naming the focusers there are when there is none.
  std::string Require(const std::string& typed) const;
  // Fails when the name is not valid or a focuser of that name (in any
  // letter case) exists already.
  void Add(const std::string& name);
  // Removes the focuser with its settings, UniqueID and port table; the
  // first focuser cannot be removed. The caller makes sure it is not served.
  void Remove(const std::string& name);

 private:
  ProfileFile m_File;
};

}  // namespace kavrel
