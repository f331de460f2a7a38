#include "alpaca/api/management_api.h"

#include <cstdio>
#include <random>

#include "alpaca/api/device_api.h"
#include "alpaca/api/error_mapping.h"
#include "driver/focuser.h"

namespace kavrel::alpaca {

namespace {

std::string NewUniqueId() {
  std::random_device source;
  std::uniform_int_distribution<int> byte(0, 255);
  unsigned char bytes[16];
  for (unsigned char& value : bytes) value = static_cast<unsigned char>(byte(source));
  bytes[6] = static_cast<unsigned char>((bytes[6] & 0x0F) | 0x40);  // version 4
  bytes[8] = static_cast<unsigned char>((bytes[8] & 0x3F) | 0x80);  // RFC 4122 variant
  std::string text;
  char digits[3];
  for (int index = 0; index < 16; ++index) {
    if (index == 4 || index == 6 || index == 8 || index == 10) text += '-';
    std::snprintf(digits, sizeof digits, "%02x", bytes[index]);
    text += digits;
  }
  return text;
}

// {"ClientCount": 2, "ClientIDs": [4, 17]}
Json ClientsValue(const std::vector<ClientKey>& clients) {
  Json value = Json::object();
  value["ClientCount"] = clients.size();
  value["ClientIDs"] = clients;
  return value;
}

HttpReply NoSuchDevice(size_t count) {
  return TextReply(400, "DeviceNumber names no device of this server (it has 0 to " +
                            std::to_string(count - 1) + ")");
}

}  // namespace

std::string LoadOrCreateUniqueId(HelperProfile& profile) {
  profile.DeviceType(kDeviceType);
  std::string uniqueId = profile.GetValue(kDriverId, kUniqueIdKey, "");
  if (!uniqueId.empty()) return uniqueId;
  uniqueId = NewUniqueId();
  profile.WriteValue(kDriverId, kUniqueIdKey, uniqueId, "");
  return uniqueId;
}

ManagementApi::ManagementApi(std::string uniqueId, std::string location, DeviceApi& device)
    : ManagementApi({ManagedDevice{kDeviceName, std::move(uniqueId), device}},
                    std::move(location)) {}

DeviceApi* ManagementApi::DeviceOf(const AlpacaParameters& parameters) const {
  const std::string* text = parameters.Find("DeviceNumber");
  if (text == nullptr) return &m_Devices.front().api;
  for (size_t number = 0; number < m_Devices.size(); ++number) {
    if (*text == std::to_string(number)) return &m_Devices[number].api;
  }
  return nullptr;
}

std::string_view ManagementApi::AllowedMethods(std::string_view path) {
  if (path == "v1/clients/disconnect") return "PUT";
  for (std::string_view resource :
       {"v1/clients", "apiversions", "v1/description", "v1/configureddevices"}) {
    if (path == resource) return "GET";
  }
  return {};
}

void ManagementApi::Handle(HttpMethod method, std::string_view path,
                           const AlpacaParameters& parameters, uint32_t serverTransactionId,
                           std::chrono::microseconds arrived, CallerExecutor& caller,
                           Answer answer) {
  const Transaction transaction{parameters.ClientTransactionId(), serverTransactionId};
  if (path == "v1/clients/disconnect") {
    if (method != HttpMethod::Put)
      return answer(TextReply(405, "v1/clients/disconnect answers PUT"));
    DeviceApi* device = DeviceOf(parameters);
    if (device == nullptr) return answer(NoSuchDevice(m_Devices.size()));
    device->DisconnectAllClients(
        arrived, caller, [answer, transaction](CallOutcome<std::vector<ClientKey>> outcome) {
          try {
            answer(AlpacaValueReply(ClientsValue(outcome.Take()), transaction));
          } catch (...) {
            answer(AlpacaErrorReply(ToAlpacaError(ToDriverError(std::current_exception())),
                                    transaction));
          }
        });
    return;
  }
  answer(Reply(method, path, parameters, transaction));
}

HttpReply ManagementApi::Reply(HttpMethod method, std::string_view path,
                               const AlpacaParameters& parameters, const Transaction& transaction) {
  if (method != HttpMethod::Get) {
    return TextReply(405, "The management API answers GET (and PUT v1/clients/disconnect)");
  }
  if (path == "v1/clients") {
    DeviceApi* device = DeviceOf(parameters);
    if (device == nullptr) return NoSuchDevice(m_Devices.size());
    return AlpacaValueReply(ClientsValue(device->ConnectedClients()), transaction);
  }
  if (path == "apiversions") return AlpacaValueReply(Json::array({1}), transaction);
  if (path == "v1/description") {
    Json description = Json::object();
    description["ServerName"] = "Kavrel Alpaca Server";
    description["Manufacturer"] = "Kavrel";
    description["ManufacturerVersion"] = DriverVersion();
    description["Location"] = m_Location;
    return AlpacaValueReply(description, transaction);
  }
  if (path == "v1/configureddevices") {
    Json devices = Json::array();
    for (size_t number = 0; number < m_Devices.size(); ++number) {
      Json device = Json::object();
      device["DeviceName"] = m_Devices[number].name;
      device["DeviceType"] = kDeviceType;
      device["DeviceNumber"] = number;
      device["UniqueID"] = m_Devices[number].uniqueId;
      devices.push_back(std::move(device));
    }
    return AlpacaValueReply(devices, transaction);
  }
  return TextReply(404, "No such management resource: " + std::string(path));
}

}  // namespace kavrel::alpaca
