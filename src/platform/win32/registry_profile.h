// The ASCOM profile store in the registry: one key per driver ID under
// HKEY_LOCAL_MACHINE\SOFTWARE\ASCOM\<device type> Drivers, in the 32-bit
// registry view, where the ASCOM Chooser and every other ASCOM program of
// either bitness look for the drivers of a device type and their settings.
// The key's default value is the driver's description; each setting is a
// REG_SZ value of that key (or of a subkey), read and written as UTF-16 so
// that any text round-trips.
#pragma once

#include <windows.h>

#include <string>

#include "platform/helper_profile.h"

namespace kavrel::win32 {

inline constexpr const wchar_t* kAscomProfileKey = L"SOFTWARE\\ASCOM";

class RegistryProfile final : public HelperProfile {
 public:
  // `root` and `baseKey` say where the device-type keys live; tests point
  // them at a scratch key.
  explicit RegistryProfile(HKEY root = HKEY_LOCAL_MACHINE, std::wstring baseKey = kAscomProfileKey);

  void DeviceType(const std::string& deviceType) override;
  void Register(const std::string& driverId, const std::string& description) override;
  std::string GetValue(const std::string& driverId, const std::string& name,
                       const std::string& subKey) override;
  void WriteValue(const std::string& driverId, const std::string& name, const std::string& value,
                  const std::string& subKey) override;

 private:
  std::wstring DriverKey(const std::string& driverId, const std::string& subKey) const;
  std::string KeyText(const std::string& driverId, const std::string& subKey) const;
  void SetText(const std::string& driverId, const std::string& subKey, const std::string& name,
               const std::string& value);

  HKEY m_Root;
  std::wstring m_BaseKey;
  std::string m_DeviceType;
};

}  // namespace kavrel::win32
