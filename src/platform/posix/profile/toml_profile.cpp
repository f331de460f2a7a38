#include "platform/posix/profile/toml_profile.h"

#include "errors/errors.h"
#include "platform/posix/profile/utf8.h"

namespace kavrel {
namespace {

DriverError ProfileFailure(std::string description) {
  return DriverError(errors::kProfileFailure, errors::kProfileSource, std::move(description));
}

void RequireText(const std::string& text, const std::string& what) {
  if (!IsValidUtf8(text)) {
    throw ProfileFailure("Cannot store " + what + ": it is not UTF-8 text.");
  }
}

void RequireDriverId(const std::string& driverId) {
  if (driverId.empty()) throw ProfileFailure("The profile store needs a driver ID.");
  RequireText(driverId, "the driver ID");
}

}  // namespace

TomlProfile::TomlProfile(std::filesystem::path directory, std::string focuserDriverId)
    : m_Directory(std::move(directory)), m_FocuserDriverId(std::move(focuserDriverId)) {}

std::string TomlProfile::Stored(const std::string& driverId) const {
  return driverId == kDriverId ? m_FocuserDriverId : driverId;
}

void TomlProfile::DeviceType(const std::string& deviceType) {
  m_File.emplace(m_Directory, deviceType);
}

ProfileFile& TomlProfile::File() {
  if (!m_File) throw ProfileFailure("The profile store was used before its device type was set.");
  return *m_File;
}

void TomlProfile::Register(const std::string& driverId, const std::string& description) {
  RequireDriverId(driverId);
  RequireText(description, "the description of " + driverId);
  File().Update([&](ProfileDocument& document) {
    document.drivers[Stored(driverId)].description = description;
  });
}

std::string TomlProfile::GetValue(const std::string& driverId, const std::string& name,
                                  const std::string& subKey) {
  ProfileDocument document = File().Load();
  auto driver = document.drivers.find(Stored(driverId));
  if (driver == document.drivers.end()) return {};
  const std::map<std::string, std::string>* values = &driver->second.values;
  if (!subKey.empty()) {
    auto entries = driver->second.subKeys.find(subKey);
    if (entries == driver->second.subKeys.end()) return {};
    values = &entries->second;
  }
  auto value = values->find(name);
  return value == values->end() ? std::string() : value->second;
}

void TomlProfile::WriteValue(const std::string& driverId, const std::string& name,
                             const std::string& value, const std::string& subKey) {
  RequireDriverId(driverId);
  RequireText(name, "the name \"" + name + "\"");
  RequireText(subKey, "the subkey of " + name);
  RequireText(value, "the value of \"" + name + "\"");
  File().Update([&](ProfileDocument& document) {
    DriverEntry& driver = document.drivers[Stored(driverId)];
    (subKey.empty() ? driver.values : driver.subKeys[subKey])[name] = value;
  });
}

}  // namespace kavrel
