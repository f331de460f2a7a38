#include "platform/testing/memory_profile.h"

#include "errors/errors.h"
#include "identity/driver_identity.h"

namespace kavrel::testing {

DriverError InjectedProfileFailure(const std::string& what) {
  return DriverError(errors::kProfileFailure, errors::kProfileSource,
                     "Injected profile failure: " + what);
}

std::optional<std::string> MemoryProfileStore::Stored(const std::string& name) const {
  const auto found = values.find({kDriverId, name, ""});
  if (found == values.end()) return std::nullopt;
  return found->second;
}

void MemoryProfileStore::Store(const std::string& name, const std::string& value) {
  values[{kDriverId, name, ""}] = value;
}

std::vector<std::string> MemoryProfileStore::ReadNames() const {
  std::vector<std::string> names;
  for (const ProfileOperation& operation : log) {
    if (operation.kind == ProfileOperation::Kind::Read) names.push_back(operation.name);
  }
  return names;
}

std::vector<std::string> MemoryProfileStore::WriteNames() const {
  std::vector<std::string> names;
  for (const ProfileOperation& operation : log) {
    if (operation.kind == ProfileOperation::Kind::Write) names.push_back(operation.name);
  }
  return names;
}

void MemoryProfile::DeviceType(const std::string& deviceType) {
  std::lock_guard guard(m_Store->lock.mutex);
  m_Store->log.push_back({ProfileOperation::Kind::DeviceType, deviceType, ""});
  if (m_Store->failDeviceType) throw InjectedProfileFailure("device type");
  m_DeviceType = deviceType;
}

void MemoryProfile::Register(const std::string& driverId, const std::string& description) {
  std::lock_guard guard(m_Store->lock.mutex);
  m_Store->log.push_back({ProfileOperation::Kind::Register, driverId, description});
  if (m_Store->failRegister) throw InjectedProfileFailure("register " + driverId);
  m_Store->registrations[driverId] = description;
}

std::string MemoryProfile::GetValue(const std::string& driverId, const std::string& name,
                                    const std::string& subKey) {
  std::lock_guard guard(m_Store->lock.mutex);
  m_Store->log.push_back({ProfileOperation::Kind::Read, name, ""});
  if (m_Store->failingReads.count(name) != 0) throw InjectedProfileFailure("read " + name);
  const auto found = m_Store->values.find({driverId, name, subKey});
  return found == m_Store->values.end() ? std::string() : found->second;
}

void MemoryProfile::WriteValue(const std::string& driverId, const std::string& name,
                               const std::string& value, const std::string& subKey) {
  std::lock_guard guard(m_Store->lock.mutex);
  m_Store->log.push_back({ProfileOperation::Kind::Write, name, value});
  if (m_Store->failingWrites.count(name) != 0) throw InjectedProfileFailure("write " + name);
  m_Store->values[{driverId, name, subKey}] = value;
}

}  // namespace kavrel::testing
