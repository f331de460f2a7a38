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

TEST(FormTokens, EachTokenIsGoodForOneSaveAndOnlyRecentOnesAreKept) {
  FormTokens tokens(2);
  const std::string first = tokens.Issue();
  const std::string second = tokens.Issue();
  EXPECT_NE(first, second);
  EXPECT_EQ(first.size(), 32u);
  EXPECT_TRUE(tokens.Consume(second));
  EXPECT_FALSE(tokens.Consume(second));
  tokens.Issue();
  tokens.Issue();
  EXPECT_FALSE(tokens.Consume(first));  // pushed out
  EXPECT_FALSE(tokens.Consume(""));
}

TEST(Loopback, AddressesAreRecognised) {
  EXPECT_TRUE(IsLoopbackAddress("127.0.0.1"));
  EXPECT_TRUE(IsLoopbackAddress("127.8.9.10"));
  EXPECT_TRUE(IsLoopbackAddress("::1"));
  EXPECT_TRUE(IsLoopbackAddress("localhost"));
  EXPECT_FALSE(IsLoopbackAddress("0.0.0.0"));
  EXPECT_FALSE(IsLoopbackAddress("192.168.1.2"));
  EXPECT_FALSE(IsLoopbackAddress("::"));
}

}  // namespace
}  // namespace kavrel::alpaca
