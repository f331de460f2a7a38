#include "cli/commands/config_commands.h"

#include <iomanip>
#include <nlohmann/json.hpp>
#include <sstream>

#include "cli/usage_error.h"
#include "driver/focuser.h"
#include "errors/driver_error.h"
#include "settings/entry_rules.h"
#include "settings/settings.h"

namespace kavrel::cli {
namespace {

namespace settings = kavrel::settings;

std::unique_ptr<HelperProfile> OpenProfile(CliPlatform& platform) {
  auto profile = platform.Services().CreateProfile();
  profile->DeviceType(kDeviceType);
  return profile;
}

// Stored text as a quoted string with escapes, so blanks, quotes and line
// breaks in it stay visible.
std::string Quoted(const std::string& text) { return nlohmann::json(text).dump(); }

std::string InEffect(const settings::Definition& definition, const std::string& stored) {
  const std::string described =
      settings::Describe(definition, stored.empty() ? std::string(definition.defaultText) : stored);
  if (settings::IsUnused(definition.key))
    return described + " (" + std::string(settings::kUnusedNote) + ")";
  return described;
}

UsageError Refused(const std::string& message) {
  return UsageError(message, "Nothing was stored (see 'kavrel config --help').");
}

// The text to store for `value` under `definition`: a choice word in the
// spelling the link reads, anything else as typed once the settings as a
// whole still link.
std::string CheckedEntry(HelperProfile& profile, const settings::Definition& definition,
                         const std::string& value) {
  std::string text = value;
  if (settings::IsChoiceForm(definition.form) && !value.empty()) {
    const auto word = settings::CanonicalWord(definition.form, value);
    if (!word) {
      std::string accepted;
      for (std::string_view known : settings::AcceptedWords(definition.form)) {
        if (!accepted.empty()) accepted += ", ";
        accepted += known;
      }
      throw Refused(Quoted(std::string(definition.key)) + " cannot be " + Quoted(value) +
                    ": it takes one of " + accepted + " (in any letter case).");
    }
    text = std::string(*word);
  }
  const auto stored = [&profile](std::string_view key) {
    return settings::ReadStored(profile, key);
  };
  const auto changed = [&](std::string_view key) {
    return key == definition.key ? text : settings::ReadStored(profile, key);
  };
  const std::vector<settings::SettingProblem> problems =
      settings::ProblemsIntroduced(stored, changed);
  if (!problems.empty()) {
    const settings::SettingProblem& problem = problems.front();
    if (problem.key == definition.key) throw Refused(problem.Refusal());
    // A change that makes another stored value unusable, as a Max Step below
    // the new position that the next link is to load.
    const bool isDefault = settings::ReadStored(profile, problem.key).empty();
    throw Refused(Quoted(std::string(definition.key)) + " cannot be " + Quoted(value) +
                  (isDefault ? ": the default " : ": the stored ") + Quoted(problem.key) + " " +
                  Quoted(problem.text) + " would then fail the next link (it must be " +
                  problem.accepted + "); change that first.");
  }
  return text;
}

// The stored text and the value a link takes from it, in the setting's own
// terms: a number, true/false, or the canonical text of a choice. A number
// that does not convert is in effect nothing (null), with the reason.
nlohmann::ordered_json SettingJson(const settings::Definition& definition,
                                   const std::string& stored) {
  const std::string text = stored.empty() ? std::string(definition.defaultText) : stored;
  nlohmann::ordered_json entry;
  entry["Stored"] = stored;
  switch (definition.form) {
    case settings::Form::Flag:
      entry["InEffect"] = settings::IsOn(text);
      break;
    case settings::Form::Direction:
      entry["InEffect"] = std::string(settings::IsOutward(text) ? settings::kOut : settings::kIn);
      break;
    case settings::Form::Speed:
      switch (settings::InterpretSpeed(text)) {
        case settings::Speed::Slow:
          entry["InEffect"] = std::string(settings::kSlow);
          break;
        case settings::Speed::Medium:
          entry["InEffect"] = std::string(settings::kMedium);
          break;
        case settings::Speed::Fast:
          entry["InEffect"] = std::string(settings::kFast);
          break;
      }
      break;
    case settings::Form::Resolution:
      switch (settings::InterpretResolution(text)) {
        case settings::Resolution::Low:
          entry["InEffect"] = std::string(settings::kLow);
          break;
        case settings::Resolution::Medium:
          entry["InEffect"] = std::string(settings::kMediumResolution);
          break;
        case settings::Resolution::High:
          entry["InEffect"] = std::string(settings::kHigh);
          break;
      }
      break;
    case settings::Form::Number:
    case settings::Form::Port:
      try {
        entry["InEffect"] = definition.form == settings::Form::Number
                                ? settings::ToNumber(definition.key, text)
                                : settings::ToPort(definition.key, text);
      } catch (const DriverError& error) {
        entry["InEffect"] = nullptr;
        entry["Problem"] = error.Description();
      }
      break;
  }
  return entry;
}

}  // namespace

int RunConfigShow(CommandContext& context) {
  auto platform = context.host.OpenPlatform(context.options);
  auto profile = OpenProfile(*platform);
  std::ostream& out = context.console.out;
  // Said only when there is a choice, so a profile of one shows as it always did.
  const std::vector<std::string> focusers = platform->Focusers();

  if (context.options.json) {
    nlohmann::ordered_json document;
    document["Profile"] = platform->ProfileLocation();
    if (focusers.size() > 1) {
      document["Focuser"] = platform->FocuserName();
      document["Focusers"] = focusers;
    }
    nlohmann::ordered_json& values = document["Settings"] = nlohmann::ordered_json::object();
    for (const settings::Definition& definition : settings::kAll) {
      values[std::string(definition.key)] =
          SettingJson(definition, settings::ReadStored(*profile, definition.key));
    }
    nlohmann::ordered_json& ports = document["PortTable"] = nlohmann::ordered_json::object();
    for (const auto& [number, path] : platform->PortMap()) ports[std::to_string(number)] = path;
    out << document.dump(2) << "\n";
    return 0;
  }

  // Read everything first: a damaged profile prints its error and no half table.
  std::ostringstream table;
  table << "Profile: " << platform->ProfileLocation() << "\n";
  if (focusers.size() > 1) {
    std::string list;
    for (const std::string& name : focusers) list += (list.empty() ? "" : ", ") + name;
    table << "Focuser: " << platform->FocuserName() << " (of " << list
          << "; choose with --focuser NAME)\n";
  }
  table << "\n";
  table << std::left << std::setw(25) << "Setting" << std::setw(20) << "Stored"
        << "In effect\n";
  for (const settings::Definition& definition : settings::kAll) {
    const std::string stored = settings::ReadStored(*profile, definition.key);
    table << std::setw(25) << std::string(definition.key) << std::setw(20)
          << (stored.empty() ? "(not set)" : Quoted(stored)) << InEffect(definition, stored)
          << "\n";
  }
  const auto ports = platform->PortMap();
  if (!ports.empty()) {
    table << "\nPort table:\n";
    for (const auto& [number, path] : ports) table << "  " << number << " -> " << path << "\n";
  }
  out << table.str();
  return 0;
}

int RunConfigSet(CommandContext& context, const std::string& key, const std::string& value) {
  const settings::Definition* definition = settings::FindTyped(key);
  if (definition == nullptr) {
    const std::optional<std::string_view> nearest = settings::NearestKey(key);
    throw UsageError(
        Quoted(key) + " is not a setting" +
            (nearest ? "; did you mean " + Quoted(std::string(*nearest)) + "?"
                     : ". The settings are: " + settings::KeyList() + "."),
        "Keys are taken in any letter case; quote a key that has blanks, as in: kavrel config "
        "set \"Backlash Steps\" 100 (see 'kavrel config --help')");
  }
  auto platform = context.host.OpenPlatform(context.options);
  auto profile = OpenProfile(*platform);
  const std::string text = CheckedEntry(*profile, *definition, value);
  settings::Write(*profile, definition->key, text);

  if (context.options.json) {
    context.console.out << nlohmann::ordered_json{{std::string(definition->key), text}}.dump(2)
                        << "\n";
  } else {
    context.console.out << definition->key << " = " << Quoted(text)
                        << " (in effect at the next link: " << InEffect(*definition, text) << ")\n";
  }
  return 0;
}

int RunConfigAdd(CommandContext& context, const std::string& name) {
  auto platform = context.host.OpenPlatform(context.options);
  platform->AddFocuser(name);
  if (context.options.json) {
    context.console.out << nlohmann::ordered_json{{"Added", name}}.dump(2) << "\n";
  } else {
    context.console.out << "Added the focuser " << name << ". Set it up with: kavrel config port 1 "
                        << "PATH --focuser " << name << "; kavrel serve serves it from its next "
                        << "start.\n";
  }
  return 0;
}

int RunConfigRemove(CommandContext& context, const std::string& name) {
  auto platform = context.host.OpenPlatform(context.options);
  platform->RemoveFocuser(name);
  if (context.options.json) {
    context.console.out << nlohmann::ordered_json{{"Removed", name}}.dump(2) << "\n";
  } else {
    context.console.out << "Removed the focuser " << name << " with its settings.\n";
  }
  return 0;
}

int RunConfigPort(CommandContext& context, int16_t portNumber, const std::string& devicePath) {
  auto platform = context.host.OpenPlatform(context.options);
  platform->MapPort(portNumber, devicePath);
  if (context.options.json) {
    context.console.out << nlohmann::ordered_json{{std::to_string(portNumber), devicePath}}.dump(2)
                        << "\n";
  } else {
    context.console.out << "COM Port " << portNumber << " -> " << devicePath << "\n";
  }
  return 0;
}

}  // namespace kavrel::cli
