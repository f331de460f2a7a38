// The Alpaca management API: the API versions served, the server's
// description and its configured devices (device numbers 0..N-1), each with
// a UniqueID made once and kept in its focuser's profile entry so that
// clients recognise the device across restarts and a changed order. Beside
// the standard resources, Kavrel's own v1/clients: GET tells which ClientIDs
// hold the link, PUT v1/clients/disconnect disconnects them all (for a
// client that vanished while connected); both for device 0 unless the
// parameter DeviceNumber names another.
#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "alpaca/api/parameters.h"
#include "alpaca/api/reply.h"
#include "platform/apartment_calls.h"
#include "platform/helper_profile.h"

namespace kavrel::alpaca {

inline constexpr const char* kUniqueIdKey = "Alpaca UniqueID";

// The stored UniqueID, or a new random one (RFC 4122 version 4) that is stored.
std::string LoadOrCreateUniqueId(HelperProfile& profile);

class DeviceApi;

struct ManagedDevice {
  std::string name;
  std::string uniqueId;
  DeviceApi& api;
};

class ManagementApi {
 public:
  ManagementApi(std::vector<ManagedDevice> devices, std::string location)
      : m_Devices(std::move(devices)), m_Location(std::move(location)) {}
  // A server of one device, named as such a server always named it.
  ManagementApi(std::string uniqueId, std::string location, DeviceApi& device);

  using Answer = std::function<void(HttpReply)>;
  // `path` is the part after "/management/"; 404 for anything unknown.
  // Answers once, at once or (Disconnect all clients, which runs on the
  // driver's thread) on `caller` by `arrived` + the call limit.
  // The method a resource takes ("GET" or "PUT"); empty for none there is.
  static std::string_view AllowedMethods(std::string_view path);
  void Handle(HttpMethod method, std::string_view path, const AlpacaParameters& parameters,
              uint32_t serverTransactionId, std::chrono::microseconds arrived,
              CallerExecutor& caller, Answer answer);

 private:
  // What needs neither the driver nor its thread.
  HttpReply Reply(HttpMethod method, std::string_view path, const AlpacaParameters& parameters,
                  const Transaction& transaction);
  // The device the DeviceNumber parameter names (0 without it); nullptr for none.
  DeviceApi* DeviceOf(const AlpacaParameters& parameters) const;

  std::vector<ManagedDevice> m_Devices;
  std::string m_Location;
};

}  // namespace kavrel::alpaca
