#include <gtest/gtest.h>

#include "alpaca/alpaca_options.h"
#include "alpaca/discovery.h"

namespace kavrel::alpaca {
namespace {

TEST(Discovery, AnswersOnlyDiscoveryRequests) {
  EXPECT_EQ(DiscoveryReply("alpacadiscovery1", 11111), "{\"AlpacaPort\":11111}");
  EXPECT_EQ(DiscoveryReply("alpacadiscovery2", 4567), "{\"AlpacaPort\":4567}");
  EXPECT_EQ(DiscoveryReply("alpacadiscover", 11111), "");
  EXPECT_EQ(DiscoveryReply("ALPACADISCOVERY1", 11111), "");
  EXPECT_EQ(DiscoveryReply("", 11111), "");
}

TEST(Discovery, OnByDefaultOnlyBeyondLoopback) {
  AlpacaOptions options;
  EXPECT_FALSE(DiscoveryEnabled(options));
  options.bindAddress = "0.0.0.0";
  EXPECT_TRUE(DiscoveryEnabled(options));
  options.discovery = false;
  EXPECT_FALSE(DiscoveryEnabled(options));
  options.bindAddress = "127.0.0.1";
  options.discovery = true;
  EXPECT_TRUE(DiscoveryEnabled(options));
}

}  // namespace
}  // namespace kavrel::alpaca
