// An in-memory profile store for tests. Several MemoryProfile objects share
// one MemoryProfileStore, as the driver's and the setup form's profile
// objects share the real store. Every operation is logged, and any of them
// can be told to fail. Its profile objects may be used from several threads
// at once (a server's pages read the store while the driver's thread writes).
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "errors/driver_error.h"
#include "platform/helper_profile.h"

namespace kavrel::testing {

struct ProfileOperation {
  enum class Kind { DeviceType, Register, Read, Write };
  Kind kind;
  std::string name;  // device type, driver ID, or value name
  std::string value;
  bool operator==(const ProfileOperation&) const = default;
};

class MemoryProfileStore {
 public:
  // Guards the store in the operations of MemoryProfile; not copied with it,
  // so assigning a fresh store resets the values and keeps the lock.
  struct Lock {
    Lock() = default;
    Lock(const Lock&) {}
    Lock& operator=(const Lock&) { return *this; }
    mutable std::mutex mutex;
  };
  Lock lock;

  std::map<std::tuple<std::string, std::string, std::string>, std::string> values;
  std::map<std::string, std::string> registrations;  // driver ID -> description
  std::vector<ProfileOperation> log;
  std::set<std::string> failingReads;   // value names whose read fails
  std::set<std::string> failingWrites;  // value names whose write fails
  bool failDeviceType = false;
  bool failRegister = false;

  // The stored text under the driver's own ID, or nullopt when never written.
  std::optional<std::string> Stored(const std::string& name) const;
  void Store(const std::string& name, const std::string& value);
  std::vector<std::string> ReadNames() const;
  std::vector<std::string> WriteNames() const;
};

class MemoryProfile : public HelperProfile {
 public:
  explicit MemoryProfile(std::shared_ptr<MemoryProfileStore> store) : m_Store(std::move(store)) {}

  void DeviceType(const std::string& deviceType) override;
  void Register(const std::string& driverId, const std::string& description) override;
  std::string GetValue(const std::string& driverId, const std::string& name,
                       const std::string& subKey) override;
  void WriteValue(const std::string& driverId, const std::string& name, const std::string& value,
                  const std::string& subKey) override;

  const std::string& DeviceTypeSet() const { return m_DeviceType; }

 private:
  std::shared_ptr<MemoryProfileStore> m_Store;
  std::string m_DeviceType;
};

DriverError InjectedProfileFailure(const std::string& what);

}  // namespace kavrel::testing
