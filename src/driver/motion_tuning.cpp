// New motion settings for a linked driver: what a user tunes at the
// telescope takes effect at the next move without an unlink and a new link.
#include <map>

#include "driver/focuser.h"
#include "errors/errors.h"
#include "settings/entry_rules.h"
#include "settings/settings.h"

namespace kavrel {

void Focuser::TuneMotion(const std::vector<std::pair<std::string, std::string>>& changes) {
  const PublishOnReturn publish(*this);
  if (!IsConnected()) throw errors::NotLinked();
  if (IsMoving()) throw errors::TuningRefused(errors::kTuningWhileMoving);
  std::map<std::string, std::string, std::less<>> changed;
  for (const auto& [key, text] : changes) {
    if (!IsMotionTuning(key)) {
      throw errors::TuningRefused("\"" + key +
                                  "\" is no motion setting; a linked focuser takes Backlash "
                                  "Enable, Backlash Steps, Final Direction, the two move speeds, "
                                  "the nudge settings and Max Step.");
    }
    changed[key] = text;
  }
  const auto before = [this](std::string_view key) {
    return settings::ReadStored(*m_Profile, key);
  };
  const auto after = [&](std::string_view key) {
    const auto found = changed.find(key);
    return found == changed.end() ? before(key) : found->second;
  };
  const std::vector<settings::SettingProblem> problems =
      settings::ProblemsIntroduced(before, after);
  if (!problems.empty()) throw errors::TuningRefused(settings::DescribeProblems(problems));
  // Converted before anything is stored, so a failure leaves both as they were.
  LinkSettings tuned = m_Settings;
  for (const auto& [key, text] : changed) {
    std::string effective = text;
    for (const settings::Definition& setting : settings::kAll) {
      if (effective.empty() && setting.key == key) effective = setting.defaultText;
    }
    LoadLinkSetting(tuned, key, effective);
  }
  for (const auto& [key, text] : changed) settings::Write(*m_Profile, key, text);
  m_Settings = tuned;
}

}  // namespace kavrel
