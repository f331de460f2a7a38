#include "driver/link_settings.h"

#include "settings/settings.h"

namespace kavrel {

void LoadLinkSettings(HelperProfile& profile, LinkSettings& loaded) {
  using namespace settings;
  auto number = [&profile](std::string_view key) { return ToNumber(key, Read(profile, key)); };
  loaded.backlashSteps = number(kBacklashSteps);
  loaded.backlashEnable = IsOn(Read(profile, kBacklashEnable));
  loaded.brakingDelay = number(kBrakingDelay);
  loaded.finalOut = IsOutward(Read(profile, kFinalDirection));
  loaded.maxIncrement = number(kMaxIncrement);
  loaded.maxStep = number(kMaxStep);
  loaded.nudgeMaxTrys = number(kNudgeMaxTrys);
  loaded.moveInSpeed = Read(profile, kMoveInSpeed);
  loaded.moveOutSpeed = Read(profile, kMoveOutSpeed);
  loaded.setNewPosition = number(kSetNewPosition);
  loaded.setNewPositionEnable = IsOn(Read(profile, kSetNewPositionEnable));
  loaded.nudgeEnable = IsOn(Read(profile, kNudgeEnable));
  loaded.nudgeWithBraking = IsOn(Read(profile, kNudgeWithBraking));
  loaded.nudgeRange = number(kNudgeRange);
  loaded.resolution = Read(profile, kResolution);
}

}  // namespace kavrel
