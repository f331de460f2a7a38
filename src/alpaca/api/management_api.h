// The Alpaca management API: the API versions served, the server's
// description and its one configured device, whose UniqueID is made once and
// kept in the profile store so that clients recognise the device across
// restarts. Beside the standard resources, Kavrel's own v1/clients: GET
// tells which ClientIDs hold the link, PUT v1/clients/disconnect
// disconnects them all (for a client that vanished while connected).
#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <string_view>

#include "alpaca/api/parameters.h"
#include "alpaca/api/reply.h"
#include "driver/apartment_calls.h"
#include "platform/helper_profile.h"

namespace kavrel::alpaca {

inline constexpr const char* kUniqueIdKey = "Alpaca UniqueID";

// The stored UniqueID, or a new random one (RFC 4122 version 4) that is stored.
std::string LoadOrCreateUniqueId(HelperProfile& profile);

class DeviceApi;

class ManagementApi {
 public:
  ManagementApi(std::string uniqueId, std::string location, DeviceApi& device)
      : m_UniqueId(std::move(uniqueId)), m_Location(std::move(location)), m_Device(device) {}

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
  HttpReply Reply(HttpMethod method, std::string_view path, const Transaction& transaction);

  std::string m_UniqueId;
  std::string m_Location;
  DeviceApi& m_Device;
};

}  // namespace kavrel::alpaca
