// Presets: three stored positions, and Goto, a move to one of them that
// reports like any other move.
#include <cmath>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "indi/focuser_device.h"
#include "indi/standard_names.h"
#include "settings/settings.h"

namespace kavrel::indi {

// Keeps the preset positions and moves the focuser to them. New values are checked, shown at once
// and then written to the profile inside a driver call. A goto takes the shown value, not the
// profile's, and hands StartMotion a move that is watched, aborted and ended like the others.
void FocuserDevice::SetPresets(ClientId client, const std::vector<MemberValue>& values) {
  PropertyVector& presets = *Find(names::kPresets);
  // Every value is checked before one is taken, so a single bad value refuses the whole request.
  // With Max Step 10000, 2500.5, -1 and 10001 fail, and so does NaN, which never equals its own
  // floor.
  for (const MemberValue& value : values) {
    if (value.number != std::floor(value.number) || value.number < 0 ||
        value.number > m_Link.driver.maxStep) {
      Refuse(client, presets,
             std::string(names::kPresets) + "." + value.name + ": " + FormatNumber(value.number) +
                 " is not a position from 0 to " + std::to_string(m_Link.driver.maxStep) +
                 " (Max Step).");
      return;
    }
  }
  auto keys = std::make_shared<std::vector<std::pair<std::string, std::string>>>();
  for (const MemberValue& value : values) {
    for (size_t index = 0; index < kPresetCount; ++index) {
      if (value.name == names::kPresetMembers[index]) {
        keys->emplace_back(PresetKey(index), FormatNumber(value.number));
        presets.members[index].value = value.number;
      }
    }
  }
  ChangeThroughDriver(
      names::kPresets,
      [&services = m_Services, keys](Focuser&, std::optional<int32_t>&) {
        std::unique_ptr<HelperProfile> profile = OpenProfile(services);
        for (const auto& [key, text] : *keys) settings::Write(*profile, key, text);
      },
      [](const Outcome&) { return std::string("Stored in the profile."); },
      [](const Outcome&) { return std::string("Not stored: "); });
}

void FocuserDevice::GotoPreset(ClientId client, const std::string& member) {
  PropertyVector& presets = *Find(names::kPresets);
  const Member* preset = presets.Find(member);
  PropertyVector& gotoSwitch = *Find(names::kPresetGoto);
  if (!preset) {
    Refuse(client, gotoSwitch, "Goto has no member " + member + ".");
    return;
  }
  const double target = preset->value;
  if (target > m_Link.driver.maxStep) {
    Refuse(client, gotoSwitch,
           member + " holds " + FormatNumber(target) + ", beyond Max Step (" +
               std::to_string(m_Link.driver.maxStep) + "); nothing was sent.");
    return;
  }
  const auto steps = static_cast<int32_t>(target);
  // StartMotion refuses in these same two cases; testing them first keeps a refused goto from
  // changing the selected member.
  if (!LiveMotion() && !m_Link.disconnecting) gotoSwitch.Select(member);
  // StartMotion replaces the id 0 and reports a refusal on the first name, the goto switch.
  // Listing the absolute position lets MotionProgress publish it on the way.
  StartMotion(client,
              {0,
               {names::kPresetGoto, names::kAbsolutePosition},
               "Moving to " + std::to_string(steps) + " (" + preset->label + ")",
               "",
               std::nullopt},
              [steps](Focuser& focuser, std::optional<int32_t>&) { focuser.Move(steps); });
}

}  // namespace kavrel::indi
