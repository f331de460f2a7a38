#include "cli/commands/timed_move_length.h"

#include <cstdlib>

#include "driver/focuser.h"
#include "errors/driver_error.h"
#include "settings/settings.h"

namespace kavrel::cli {

std::optional<std::chrono::milliseconds> TimedMoveLength(int32_t steps, HelperProfile& profile) {
  namespace settings = kavrel::settings;
  try {
    profile.DeviceType(kDeviceType);
    const bool backlashOn = settings::IsOn(settings::Read(profile, settings::kBacklashEnable));
    const int64_t backlash = settings::ToNumber(settings::kBacklashSteps,
                                                settings::Read(profile, settings::kBacklashSteps));
    const bool finalOut = settings::IsOutward(settings::Read(profile, settings::kFinalDirection));
    const int64_t length = std::llabs(static_cast<int64_t>(steps));
    const bool againstFinal = steps > 0 ? !finalOut : finalOut;
    if (steps != 0 && backlashOn && backlash != 0 && againstFinal) {
      return std::chrono::milliseconds(length + 2 * std::llabs(backlash) + 1000);
    }
    return std::chrono::milliseconds(length);
  } catch (const DriverError&) {
    return std::nullopt;
  }
}

}  // namespace kavrel::cli
