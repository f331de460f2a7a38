// RunAlpacaServer as `kavrel serve` runs it: the Focuser made on the
// apartment, the banner, serving until told to stop, and a clean shutdown.
#include "alpaca/serve.h"

#include <gtest/gtest.h>
#include <httplib.h>

#include <nlohmann/json.hpp>
#include <regex>
#include <sstream>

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
  const int status = alpaca::RunAlpacaServer(options, services, out, errors, [&] {
    std::smatch match;
    const std::string banner = out.str();
    ASSERT_TRUE(std::regex_search(banner, match, std::regex(R"(127\.0\.0\.1:(\d+)/)"))) << banner;
    httplib::Client client("127.0.0.1", std::stoi(match[1]));
    auto result = client.Get("/api/v1/focuser/0/name");
    ASSERT_TRUE(result);
    answer = nlohmann::json::parse(result->body)["Value"];
  });
  EXPECT_EQ(status, 0);
  EXPECT_EQ(answer, "Kavrel");
  EXPECT_NE(out.str().find("discovery off"), std::string::npos) << out.str();
  EXPECT_EQ(errors.str().find("no authentication"), std::string::npos) << errors.str();
}

TEST(RunAlpacaServer, ABindFailureIsReportedAndEndsWithStatusOne) {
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
  const int status =
      alpaca::RunAlpacaServer(options, services, out, errors, [&served] { served = true; });
  EXPECT_EQ(status, 1);
  EXPECT_FALSE(served);
  EXPECT_NE(errors.str().find("error: Cannot listen on 127.0.0.1:" + std::to_string(taken)),
            std::string::npos)
      << errors.str();
}

}  // namespace
}  // namespace kavrel::e2e
