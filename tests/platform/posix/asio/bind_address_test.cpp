#include "platform/posix/asio/bind_address.h"

#include <gtest/gtest.h>

#include <string_view>

namespace kavrel {
namespace {

TEST(Loopback, AddressesAreRecognised) {
  EXPECT_TRUE(IsLoopbackAddress("127.0.0.1"));
  EXPECT_TRUE(IsLoopbackAddress("127.8.9.10"));
  EXPECT_TRUE(IsLoopbackAddress("::1"));
  EXPECT_TRUE(IsLoopbackAddress("localhost"));
  EXPECT_TRUE(IsLoopbackAddress("LocalHost"));
  EXPECT_FALSE(IsLoopbackAddress("0.0.0.0"));
  EXPECT_FALSE(IsLoopbackAddress("192.168.1.2"));
  EXPECT_FALSE(IsLoopbackAddress("::"));
  EXPECT_FALSE(IsLoopbackAddress("localhost.example"));
  EXPECT_FALSE(IsLoopbackAddress(std::string_view("localhost\0x", 11)));
  EXPECT_FALSE(IsLoopbackAddress("localhos"));
}

TEST(Wildcard, AddressesAreRecognised) {
  EXPECT_TRUE(IsWildcardAddress("0.0.0.0"));
  EXPECT_TRUE(IsWildcardAddress("::"));
  EXPECT_TRUE(IsWildcardAddress(""));
  EXPECT_FALSE(IsWildcardAddress("127.0.0.1"));
  EXPECT_FALSE(IsWildcardAddress("0.0.0.1"));
}

}  // namespace
}  // namespace kavrel
