// The request log's lines, from requests routed as the server routes them.
#include "alpaca/request_log.h"

#include <gtest/gtest.h>

#include <regex>

#include "alpaca/router.h"
#include "route_here.h"
#include "support/focuser_fixture.h"

namespace kavrel::alpaca {
namespace {

class RequestLogTest : public ::testing::Test, public testing::DriverHarness {
 protected:
  // The line logged for one request (and that exactly one was).
  std::string LineFor(const HttpRequest& request) {
    AlpacaOptions options;
    std::vector<std::string> lines;
    options.requestLog = [&lines](const std::string& line) { lines.push_back(line); };
    Router router(services, queue, Driver(), nullptr, options);
    RouteHere(router, services.apartment, request);
    EXPECT_EQ(lines.size(), 1u);
    return lines.empty() ? "" : lines.front();
  }
};

TEST_F(RequestLogTest, NamesMethodPathClientStatusErrorAndDuration) {
  const std::string host = "127.0.0.1:11111";
  struct Case {
    HttpRequest request;
    const char* expected;  // up to the duration
  } cases[] = {
      {{"GET", "/api/v1/focuser/0/connected", {{"clientid", "11"}}, host, "", ""},
       "request GET /api/v1/focuser/0/connected client=11 status=200 error=0x0"},
      {{"GET", "/api/v1/focuser/0/position", {{"ClientID", "22"}}, host, "", ""},
       "request GET /api/v1/focuser/0/position client=22 status=200 error=0x407"},
      {{"PUT", "/api/v1/focuser/0/move", {{"ClientID", "7"}, {"Position", "x"}}, host, "", ""},
       "request PUT /api/v1/focuser/0/move client=7 status=400 error=0x0"},
      {{"GET", "/api/v1/focuser/0/name", {}, host, "", ""},
       "request GET /api/v1/focuser/0/name client=- status=200 error=0x0"},
      {{"GET", "/api/v1/focuser/0/name", {{"ClientID", "-5"}}, host, "", ""},
       "request GET /api/v1/focuser/0/name client=- status=200 error=0x0"},
      {{"GET", "/nothing", {}, "evil.example", "", ""},
       "request GET /nothing client=- status=421 error=0x0"},
      // A path cannot start a forged line or break the line's fields.
      {{"GET", "/a\nrequest GET /b x\\y", {}, host, "", ""},
       "request GET /a\\x0Arequest\\x20GET\\x20/b\\x20x\\x5Cy client=- status=404 error=0x0"},
  };
  for (const Case& c : cases) {
    const std::string line = LineFor(c.request);
    EXPECT_EQ(line.substr(0, std::string(c.expected).size()), c.expected) << line;
    EXPECT_TRUE(std::regex_match(line.substr(std::string(c.expected).size()),
                                 std::regex(" [0-9]+\\.[0-9]{3}ms")))
        << line;
  }
}

}  // namespace
}  // namespace kavrel::alpaca
