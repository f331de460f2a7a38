// The Alpaca request path: sequences of requests (any method, path,
// parameters and Host, mostly near the real API so that they get deep) through
// the router to a driver on the simulated controller, with the virtual clock
// moving between them. Every request gets a reply with a real HTTP status,
// and every JSON reply is well-formed JSON.
#include <chrono>
#include <cstdint>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "alpaca/router.h"
#include "driver/focuser.h"
#include "fuzz_input.h"
#include "platform/testing/model_serial.h"
#include "platform/testing/test_services.h"
#include "platform/testing/virtual_caller.h"
#include "settings/settings.h"
#include "simulator/controller_model.h"

namespace kavrel::fuzz {
namespace {

using alpaca::HttpReply;
using alpaca::HttpRequest;
using alpaca::Parameter;

constexpr std::string_view kMethods[] = {"GET", "PUT", "POST", "get", "DELETE"};
constexpr std::string_view kPaths[] = {
    "/api/v1/focuser/0/connected",
    "/api/v1/focuser/0/position",
    "/api/v1/focuser/0/ismoving",
    "/api/v1/focuser/0/move",
    "/api/v1/focuser/0/halt",
    "/api/v1/focuser/0/tempcomp",
    "/api/v1/focuser/0/maxstep",
    "/api/v1/focuser/0/absolute",
    "/api/v1/focuser/0/action",
    "/api/v1/focuser/0/commandstring",
    "/api/v1/focuser/0/temperature",
    "/api/v1/focuser/1/position",
    "/api/v1/telescope/0/position",
    "/management/apiversions",
    "/management/v1/description",
    "/management/v1/configureddevices",
    "/setup",
    "/setup/v1/focuser/0/setup",
    "/control/v1/trace",
    "/setup-layout.css",
    "/",
    "/control.js",
    "/api/v1/",
    "/api/v1/focuser/0/position/extra",
};
constexpr std::string_view kNames[] = {
    "ClientID",      "ClientTransactionID",
    "Connected",     "Position",
    "TempComp",      "Action",
    "Parameters",    "Command",
    "Raw",           "since",
    "position",      "connected",
    "Max Step",      "Backlash Steps",
    "COM Port",      "Final Direction",
    "Nudge Enable",  "Backlash Enable",
    "Braking Delay", "Set New Position",
    "Move In Speed", "Resolution",
    "Nudge Range",   "Max Increment",
};
constexpr std::string_view kValues[] = {"True",      "false",       "0",  "1",   "-1",
                                        "1500",      "40000",       "In", "Out", "Fast",
                                        "(X4) High", "99999999999", ""};
constexpr std::string_view kHost = "127.0.0.1:11111";

template <size_t N>
std::string Pick(FuzzInput& input, const std::string_view (&choices)[N]) {
  // One choice in four is text from the input instead of a known word.
  const size_t choice = input.Choice(N + N / 3);
  return choice < N ? std::string(choices[choice]) : input.Text();
}

HttpRequest NextRequest(FuzzInput& input) {
  HttpRequest request;
  request.method = Pick(input, kMethods);
  request.path = Pick(input, kPaths);
  if (input.Choice(8) == 0) request.path += input.Text();
  const size_t count = input.Choice(5);
  for (size_t index = 0; index < count; ++index) {
    std::string name = Pick(input, kNames);
    request.parameters.push_back({std::move(name), Pick(input, kValues)});
  }
  request.host = input.Choice(16) == 0 ? input.Text() : std::string(kHost);
  if (input.Choice(4) == 0)
    request.origin = input.Choice(2) == 0 ? "http://127.0.0.1:11111" : input.Text();
  if (input.Choice(4) == 0) request.referer = input.Text();
  return request;
}

void CheckReply(const HttpReply& reply) {
  Require(reply.status >= 100 && reply.status <= 599, "a reply without a real HTTP status");
  if (reply.contentType == "application/json") {
    Require(nlohmann::json::accept(reply.body), "a JSON reply that is not JSON");
  }
}

void Serve(FuzzInput& input) {
  testing::TestServices services;
  ControllerConfig config;
  config.mode = input.Choice(4) == 0 ? ControllerMode::kTimed : ControllerMode::kAbsolute;
  config.backlash = input.Choice(16);
  ControllerModel model(config);
  auto serial = std::make_unique<testing::ModelSerial>(
      model, [&services] { return services.apartment.Now(); });
  testing::ModelSerial& port = *serial;
  services.nextSerial = std::move(serial);

  // A server that has run before reads its UniqueID; making a new one for
  // every input would spend the run on the system's random source.
  services.store->Store(alpaca::kUniqueIdKey, "9b3e1f0c-5a7d-4c2e-8f61-2d4b6a8c0e11");
  Focuser focuser(services);
  ApartmentQueue queue(services.apartment);
  alpaca::Router router(services, queue, focuser, nullptr, alpaca::AlpacaOptions{});
  for (int step = 0; step < 32 && !input.Empty(); ++step) {
    switch (input.Choice(8)) {
      case 0:
        services.apartment.Advance(std::chrono::milliseconds(input.Byte()) * 20);
        break;
      case 1:
        port.Unplug(input.Choice(2) == 0);
        break;
      default: {
        alpaca::HttpRequest request = NextRequest(input);
        request.arrived = ApartmentCalls::SteadyClock().Now();
        testing::VirtualCaller caller;
        std::optional<alpaca::HttpReply> reply = caller.Await<alpaca::HttpReply>(
            services.apartment, [&](CallerExecutor& executor, alpaca::Router::Answer answer) {
              router.Route(request, executor, std::move(answer));
            });
        Require(reply.has_value(), "a request was never answered");
        CheckReply(*reply);
      } break;
    }
  }
}

}  // namespace
}  // namespace kavrel::fuzz

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  kavrel::fuzz::FuzzInput input(data, size);
  kavrel::fuzz::Serve(input);
  return 0;
}
