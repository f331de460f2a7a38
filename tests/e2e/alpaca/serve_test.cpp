// RunAlpacaServer as `kavrel serve` runs it: the Focuser made on the
// apartment, the banner, serving until told to stop, a clean shutdown, and
// failures thrown for the command line to report.
#include "alpaca/serve.h"

#include <gtest/gtest.h>
#include <httplib.h>

#include <nlohmann/json.hpp>
#include <regex>
#include <sstream>

#include "errors/driver_error.h"
#include "support/e2e_services.h"

namespace kavrel::e2e {
namespace {

TEST(RunAlpacaServer, ServesOnLoopbackUntilToldToStopWithoutTheNetworkWarning) {
  E2eServices services;
  alpaca::AlpacaOptions options;
  options.port = 0;
  std::ostringstream out;
  std::ostringstream errors;
  std::string answer;
  alpaca::RunAlpacaServer(options, services, out, errors, [&] {
    std::smatch match;
    const std::string banner = out.str();
    ASSERT_TRUE(std::regex_search(banner, match, std::regex(R"(127\.0\.0\.1:(\d+)/)"))) << banner;
    httplib::Client client("127.0.0.1", std::stoi(match[1]));
    auto result = client.Get("/api/v1/focuser/0/name");
    ASSERT_TRUE(result);
    answer = nlohmann::json::parse(result->body)["Value"];
  });
  EXPECT_EQ(answer, "Kavrel");
  EXPECT_NE(out.str().find("Stopping."), std::string::npos) << out.str();
  EXPECT_NE(out.str().find("discovery off"), std::string::npos) << out.str();
  EXPECT_EQ(errors.str().find("no authentication"), std::string::npos) << errors.str();
}

// Bound to every address, the start lines name the addresses a browser can
// open, and the host's name as a link only where the Host rule lets it in.
TEST(RunAlpacaServer, OnEveryAddressListsTheHostsAddressesAndItsName) {
  struct Case {
    std::vector<std::string> allowed;
    std::string nameLine;  // with PORT for the bound port
  } cases[] = {
      {{}, "  astro-pi (this host's name): add --allow-host astro-pi to open the pages by name\n"},
      {{"astro-pi"}, "  http://astro-pi:PORT/\n"},
  };
  for (const Case& c : cases) {
    E2eServices services;
    alpaca::AlpacaOptions options;
    options.bindAddress = "0.0.0.0";
    options.port = 0;
    options.discovery = false;
    options.allowedHostNames = c.allowed;
    options.hostName = "astro-pi";
    options.hostAddresses = {"192.0.2.7", "127.0.0.1"};
    std::ostringstream out;
    std::ostringstream errors;
    alpaca::RunAlpacaServer(options, services, out, errors, [] {});
    std::smatch match;
    const std::string text = out.str();
    ASSERT_TRUE(std::regex_search(text, match, std::regex(R"(port (\d+) )"))) << text;
    const std::string port = match[1];
    std::string nameLine = c.nameLine;
    if (const auto at = nameLine.find("PORT"); at != std::string::npos)
      nameLine.replace(at, 4, port);
    EXPECT_EQ(text, "Alpaca server on every address of this host, port " + port +
                        " (control page at /, setup at /setup), discovery off\n" + nameLine +
                        "  http://192.0.2.7:" + port + "/\n  http://127.0.0.1:" + port +
                        "/\nStopping.\n");
    EXPECT_NE(errors.str().find("no authentication"), std::string::npos) << errors.str();
  }
}

TEST(RunAlpacaServer, ABindFailureIsThrownBeforeServing) {
  E2eServices services;
  alpaca::AlpacaOptions options;
  options.bindAddress = "127.0.0.1";
  options.port = 0;
  options.discovery = false;
  // Occupy a port, then ask for it.
  httplib::Server occupier;
  const int taken = occupier.bind_to_any_port("127.0.0.1");
  ASSERT_GT(taken, 0);
  options.port = taken;
  std::ostringstream out;
  std::ostringstream errors;
  bool served = false;
  std::string failure;
  try {
    alpaca::RunAlpacaServer(options, services, out, errors, [&served] { served = true; });
  } catch (const DriverError& error) {
    failure = error.Description();
  }
  EXPECT_FALSE(served);
  EXPECT_EQ(failure.rfind("Cannot listen on 127.0.0.1:" + std::to_string(taken), 0), 0) << failure;
  EXPECT_EQ(out.str().find("Alpaca server on"), std::string::npos) << out.str();
}

}  // namespace
}  // namespace kavrel::e2e
