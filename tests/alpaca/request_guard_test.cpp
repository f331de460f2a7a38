#include "alpaca/request_guard.h"

#include <gtest/gtest.h>

namespace kavrel::alpaca {
namespace {

TEST(HostAllowed, OnlyNamesOfTheBoundAddressPass) {
  struct Case {
    const char* bind;
    const char* host;
    bool allowed;
  } cases[] = {
      {"127.0.0.1", "127.0.0.1:11111", true},
      {"127.0.0.1", "127.0.0.1", true},
      {"127.0.0.1", "localhost:11111", true},
      {"127.0.0.1", "LOCALHOST", true},
      {"127.0.0.1", "127.0.0.1:8080", false},      // another port
      {"127.0.0.1", "evil.example:11111", false},  // a rebound name
      {"127.0.0.1", "127.0.0.2:11111", false},
      {"127.0.0.1", "", false},
      {"::1", "[::1]:11111", true},
      {"::1", "[0:0::1]:11111", true},
      {"::1", "localhost:11111", true},
      {"192.168.1.20", "192.168.1.20:11111", true},
      {"192.168.1.20", "localhost:11111", false},  // not bound to loopback
      {"192.168.1.20", "telescope.local:11111", false},
      {"0.0.0.0", "10.1.2.3:11111", true},  // any address literal when bound to all
      {"0.0.0.0", "telescope.local:11111", false},
      {"127.0.0.1", "127.0.0.1:11111:1", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(HostAllowed(c.host, HostRules{c.bind, 11111, {}}), c.allowed)
        << c.bind << " " << c.host;
  }
}

TEST(HostAllowed, OperatorAllowedNamesPass) {
  const HostRules rules{"0.0.0.0", 11111, {"telescope.local"}};
  EXPECT_TRUE(HostAllowed("telescope.local:11111", rules));
  EXPECT_TRUE(HostAllowed("Telescope.Local", rules));
  EXPECT_FALSE(HostAllowed("other.local", rules));
}

TEST(SameOrigin, OriginOrRefererMustBeThisServer) {
  const char* host = "127.0.0.1:11111";
  EXPECT_TRUE(SameOrigin("http://127.0.0.1:11111", "", host));
  EXPECT_FALSE(SameOrigin("http://evil.example", "http://127.0.0.1:11111/setup", host));
  EXPECT_FALSE(SameOrigin("null", "", host));
  EXPECT_TRUE(SameOrigin("", "http://127.0.0.1:11111/setup/v1/focuser/0/setup", host));
  EXPECT_FALSE(SameOrigin("", "http://127.0.0.1:111112/setup", host));
  EXPECT_FALSE(SameOrigin("", "http://evil.example/", host));
  EXPECT_FALSE(SameOrigin("", "", host));
}

TEST(FormTokens, ATokenIsGoodUntilItsLifetimeEndsAndNoFloodOfIssuesPushesItOut) {
  using std::chrono::microseconds;
  using std::chrono::seconds;
  const FormTokens tokens(seconds(3600));
  const microseconds issued = seconds(100);
  const std::string token = tokens.Issue(issued);
  for (int load = 0; load < 10000; ++load) tokens.Issue(issued + microseconds(load));
  EXPECT_TRUE(tokens.Valid(token, issued));
  EXPECT_TRUE(tokens.Valid(token, issued + seconds(3600)));
  EXPECT_FALSE(tokens.Valid(token, issued + seconds(3600) + microseconds(1)));
  EXPECT_FALSE(tokens.Valid(token, issued - microseconds(1)));  // from the future
  EXPECT_NE(tokens.Issue(issued + microseconds(1)), token);
}

TEST(FormTokens, ForgedOrForeignTokensAreRefused) {
  const auto now = std::chrono::microseconds(5'000'000);
  const FormTokens tokens;
  const std::string token = tokens.Issue(now);
  ASSERT_TRUE(tokens.Valid(token, now));
  EXPECT_FALSE(FormTokens().Valid(token, now));  // another server's secret
  std::string changedSignature = token;
  changedSignature.back() = changedSignature.back() == '0' ? '1' : '0';
  std::string changedTime = token;
  changedTime[15] = changedTime[15] == '0' ? '1' : '0';
  for (const std::string& forged :
       {changedSignature, changedTime, token.substr(0, token.size() - 1), token + "0",
        token.substr(0, 16), std::string(), std::string(80, 'z'), "-" + token.substr(1)}) {
    EXPECT_FALSE(tokens.Valid(forged, now)) << forged;
  }
}

}  // namespace
}  // namespace kavrel::alpaca
