// The profile store on POSIX: one TOML file per device type in the profile
// directory (see ProfileFile for how it is read and replaced, and
// ProfileDocument for its layout). Any text, in any value or name, is stored
// as one value and reads back exactly; text that is not UTF-8 is refused.
// Made for one focuser of the profile (see FocuserList): the driver's own ID
// then stands for that focuser's entry.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "identity/driver_identity.h"
#include "platform/helper_profile.h"
#include "platform/posix/profile/profile_file.h"

namespace kavrel {

class TomlProfile : public HelperProfile {
 public:
  explicit TomlProfile(std::filesystem::path directory, std::string focuserDriverId = kDriverId);

  void DeviceType(const std::string& deviceType) override;
  void Register(const std::string& driverId, const std::string& description) override;
  std::string GetValue(const std::string& driverId, const std::string& name,
                       const std::string& subKey) override;
  void WriteValue(const std::string& driverId, const std::string& name, const std::string& value,
                  const std::string& subKey) override;

 private:
  ProfileFile& File();
  // The entry a driver ID of the caller is kept under.
  std::string Stored(const std::string& driverId) const;

  std::filesystem::path m_Directory;
  std::string m_FocuserDriverId;
  std::optional<ProfileFile> m_File;
};

}  // namespace kavrel
