// The settings a link reads after "COM Port", converted once: moves, the
// handshake and MaxStep/MaxIncrement use these values until the next link.
// "Min Step" is not among them: nothing uses it, so a value of it never
// fails a link.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/helper_profile.h"

namespace kavrel {

struct LinkSettings {
  int32_t backlashSteps = 0;
  bool backlashEnable = false;
  int32_t brakingDelay = 0;
  bool finalOut = false;
  int32_t maxIncrement = 0;
  int32_t maxStep = 0;
  int32_t nudgeMaxTrys = 0;
  std::string moveInSpeed;
  std::string moveOutSpeed;
  int32_t setNewPosition = 0;
  bool setNewPositionEnable = false;
  bool nudgeEnable = false;
  bool nudgeWithBraking = false;
  int32_t nudgeRange = 0;
  std::string resolution;
};

// Reads them in the order of the settings table, assigning each field
// as soon as its key is read: when a value fails to convert, the fields
// before it hold their new values and the rest their old ones.
void LoadLinkSettings(HelperProfile& profile, LinkSettings& loaded);

// Fails, before anything is sent, on the first loaded number outside the
// range the entry rules give it: a value stored before a rule was tightened,
// or by hand. The encoder never cuts, so such a value would otherwise reach
// the controller as other digits (-1 as FFFFFFFF).
void CheckLinkSettingRanges(const LinkSettings& loaded);

// The settings a linked, idle driver takes for its next move (backlash,
// speeds, nudging, Max Step); the others shape the handshake and wait for
// the next link.
bool IsMotionTuning(std::string_view key);
// Converts one setting's text into its field, as a link does.
void LoadLinkSetting(LinkSettings& loaded, std::string_view key, const std::string& text);

}  // namespace kavrel
