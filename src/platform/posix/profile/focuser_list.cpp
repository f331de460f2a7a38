#include "platform/posix/profile/focuser_list.h"

#include <algorithm>

#include "errors/errors.h"
#include "identity/driver_identity.h"

namespace kavrel {
namespace {

const std::string kAddedPrefix = std::string(kDriverId) + ".";

DriverError ProfileFailure(std::string description) {
  return DriverError(errors::kProfileFailure, errors::kProfileSource, std::move(description));
}

bool IsNameCharacter(char character) {
  return (character >= 'A' && character <= 'Z') || (character >= 'a' && character <= 'z') ||
         (character >= '0' && character <= '9') || character == '_' || character == '-';
}

bool SameName(const std::string& left, const std::string& right) {
  return std::equal(left.begin(), left.end(), right.begin(), right.end(), [](char a, char b) {
    const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
    return lower(a) == lower(b);
  });
}

std::vector<std::string> NamesIn(const ProfileDocument& document) {
  std::vector<std::string> names{kFirstFocuserName};
  for (const auto& [driverId, entry] : document.drivers) {
    if (!driverId.starts_with(kAddedPrefix)) continue;
    const std::string name = driverId.substr(kAddedPrefix.size());
    // An entry of another shape (edited by hand) is no focuser of ours.
    try {
      CheckFocuserName(name);
    } catch (const DriverError&) {
      continue;
    }
    names.push_back(name);
  }
  return names;
}

std::string NameList(const std::vector<std::string>& names) {
  std::string list;
  for (const std::string& name : names) list += (list.empty() ? "" : ", ") + name;
  return list;
}

}  // namespace

void CheckFocuserName(const std::string& name) {
  const bool valid = !name.empty() && name.size() <= kLongestFocuserName && name.front() != '-' &&
                     name.front() != '_' && std::all_of(name.begin(), name.end(), IsNameCharacter);
  if (!valid) {
    throw ProfileFailure(
        "\"" + name +
        "\" is not a focuser name: a name has 1 to 32 letters (A-Z, a-z), "
        "digits, '-' and '_', and starts with a letter or digit, as in guide-scope.");
  }
}

std::string FocuserDriverId(const std::string& name) {
  return SameName(name, kFirstFocuserName) ? std::string(kDriverId) : kAddedPrefix + name;
}

FocuserList::FocuserList(std::filesystem::path directory)
    : m_File(std::move(directory), kDeviceType) {}

std::vector<std::string> FocuserList::Names() const { return NamesIn(m_File.Load()); }

std::optional<std::string> FocuserList::Find(const std::string& typed) const {
  for (const std::string& name : Names()) {
    if (SameName(name, typed)) return name;
  }
  return std::nullopt;
}

std::string FocuserList::Require(const std::string& typed) const {
  if (std::optional<std::string> name = Find(typed)) return *name;
  throw ProfileFailure("There is no focuser \"" + typed + "\" in " + m_File.Path().string() +
                       "; the focusers are: " + NameList(Names()) +
                       ". Add one with: kavrel config add NAME");
}

void FocuserList::Add(const std::string& name) {
  CheckFocuserName(name);
  m_File.Update([&](ProfileDocument& document) {
    for (const std::string& existing : NamesIn(document)) {
      if (SameName(existing, name)) {
        throw ProfileFailure("There is a focuser \"" + existing +
                             "\" already (names are the same in any letter case).");
      }
    }
    document.drivers[FocuserDriverId(name)].description = kDriverDescription;
  });
}

void FocuserList::Remove(const std::string& name) {
  m_File.Update([&](ProfileDocument& document) {
    if (SameName(name, kFirstFocuserName)) {
      throw ProfileFailure("The first focuser, " + std::string(kFirstFocuserName) +
                           ", cannot be removed; its settings can be changed with kavrel config.");
    }
    for (const std::string& existing : NamesIn(document)) {
      if (SameName(existing, name)) {
        document.drivers.erase(FocuserDriverId(existing));
        return;
      }
    }
    throw ProfileFailure("There is no focuser \"" + name +
                         "\"; the focusers are: " + NameList(NamesIn(document)) + ".");
  });
}

}  // namespace kavrel
