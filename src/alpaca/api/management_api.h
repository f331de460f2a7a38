// The Alpaca management API: the API versions served, the server's
// description and its one configured device, whose UniqueID is made once and
// kept in the profile store so that clients recognise the device across
// restarts. Beside the standard resources, Kavrel's own v1/clients: GET
// tells which ClientIDs hold the link, PUT v1/clients/disconnect
// disconnects them all (for a client that vanished while connected).
#pragma once

#include <string>
#include <string_view>

#include "alpaca/api/parameters.h"
#include "alpaca/api/reply.h"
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

  // `path` is the part after "/management/"; 404 for anything unknown.
  HttpReply Handle(HttpMethod method, std::string_view path, const AlpacaParameters& parameters,
                   uint32_t serverTransactionId);

 private:
  std::string m_UniqueId;
  std::string m_Location;
  DeviceApi& m_Device;
};

}  // namespace kavrel::alpaca
