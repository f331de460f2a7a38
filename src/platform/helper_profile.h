// The profile store: named text values per driver ID and device type. A value
// never written reads as empty text; a written value reads back exactly,
// through any profile object.
#pragma once

#include <string>

namespace kavrel {

class HelperProfile {
 public:
  virtual ~HelperProfile() = default;

  virtual void DeviceType(const std::string& deviceType) = 0;
  // Repeating a registration is harmless.
  virtual void Register(const std::string& driverId, const std::string& description) = 0;
  virtual std::string GetValue(const std::string& driverId, const std::string& name,
                               const std::string& subKey) = 0;
  virtual void WriteValue(const std::string& driverId, const std::string& name,
                          const std::string& value, const std::string& subKey) = 0;
};

}  // namespace kavrel
