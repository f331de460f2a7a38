// Who the driver is to the profile store and to clients: its driver ID, under
// which every setting is kept, its description and its ASCOM device type.
#pragma once

namespace kavrel {

inline constexpr const char* kDriverId = "Kavrel.focuser";
inline constexpr const char* kDriverDescription = "Kavrel";
inline constexpr const char* kDeviceType = "Focuser";

}  // namespace kavrel
