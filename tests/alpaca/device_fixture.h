// The device API over a scripted controller on the virtual clock: the test
// thread is the apartment, so every call runs at once. Calls name the client
// they come from; client 0 sends no ClientID at all. A harness, or one row
// of a table of cases.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "alpaca/api/device_api.h"
#include "platform/testing/virtual_caller.h"
#include "support/focuser_fixture.h"

namespace kavrel::alpaca {

inline constexpr ClientKey kAnonymous = 0;

class DeviceHarness : public testing::DriverHarness {
 public:
  DeviceApi& Api() {
    if (!m_Api) m_Api = std::make_unique<DeviceApi>(queue, Driver());
    return *m_Api;
  }
  nlohmann::json Call(const std::string& method, const std::string& member, ClientKey client,
                      std::vector<Parameter> parameters = {}) {
    if (client != kAnonymous) parameters.push_back({"ClientID", std::to_string(client)});
    const HttpMethod httpMethod = method == "GET" ? HttpMethod::Get : HttpMethod::Put;
    const HttpReply reply = Handle(httpMethod, member, std::move(parameters));
    EXPECT_EQ(reply.status, 200) << member << ": " << reply.body;
    return nlohmann::json::parse(reply.body);
  }
  // The reply, once the apartment's work for it has run.
  HttpReply Handle(HttpMethod method, const std::string& member,
                   std::vector<Parameter> parameters = {}) {
    const AlpacaParameters alpacaParameters(method, std::move(parameters));
    std::optional<HttpReply> reply = caller.Await<HttpReply>(
        services.apartment, [&](CallerExecutor& executor, DeviceApi::Answer answer) {
          Api().Handle(method, member, alpacaParameters, 1, ApartmentCalls::SteadyClock().Now(),
                       executor, std::move(answer));
        });
    if (!reply) {
      ADD_FAILURE() << member << " was never answered";
      return HttpReply{};
    }
    return *reply;
  }
  nlohmann::json Get(const std::string& member, ClientKey client) {
    return Call("GET", member, client);
  }
  nlohmann::json SetConnected(ClientKey client, bool connected) {
    return Call("PUT", "connected", client, {{"Connected", connected ? "True" : "False"}});
  }
  bool ConnectedFor(ClientKey client) { return Get("connected", client)["Value"].get<bool>(); }
  int Opens() {
    int opens = 0;
    for (const auto& event : Serial().Events()) {
      opens += event.operation == testing::SerialOperation::Open;
    }
    return opens;
  }

  testing::VirtualCaller caller;

 private:
  std::unique_ptr<DeviceApi> m_Api;  // destroyed before the driver
};

class DeviceFixture : public ::testing::Test, public DeviceHarness {};

}  // namespace kavrel::alpaca
