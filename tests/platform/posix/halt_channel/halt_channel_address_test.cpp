#include "platform/posix/halt_channel/halt_channel_address.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <set>

namespace kavrel {
namespace {

TEST(HaltChannelAddress, ADeviceNamesOneSocketAndNoTwoDevicesShareIt) {
  const std::pair<const char*, const char*> cases[] = {
      {"/dev/pts/5", "dev+pts+5"},
      {"/dev/ttyUSB0", "dev+ttyUSB0"},
      {"/dev/serial/by-id/usb-FTDI_FT232R-if00", "dev+serial+by-id+usb-FTDI_FT232R-if00"},
      {"/dev/a+b", "dev+a%2Bb"},  // not the name of /dev/a/b
      {"/dev/a/b", "dev+a+b"},
      {"/dev/a%2Bb", "dev+a%252Bb"},
      {"/dev/a b", "dev+a%20b"},
      {"/dev/\xC3\xA9", "dev+%C3%A9"},
  };
  std::set<std::string> names;
  for (const auto& [device, name] : cases) {
    EXPECT_EQ(HaltChannelName(device), name) << device;
    names.insert(HaltChannelName(device));
  }
  EXPECT_EQ(names.size(), std::size(cases));
}

TEST(HaltChannelAddress, CandidatesStartWithOwnDirectoryThenEachHolderUserThenRun) {
  const char* previous = std::getenv("XDG_RUNTIME_DIR");
  const std::string kept = previous ? previous : "";
  ::setenv("XDG_RUNTIME_DIR", "/run/user/1000", 1);
  const std::vector<std::filesystem::path> candidates =
      HaltChannelCandidates("/dev/pts/5", {1000, 1001, 1001});
  EXPECT_EQ(candidates, (std::vector<std::filesystem::path>{"/run/user/1000/kavrel/dev+pts+5",
                                                            "/run/user/1001/kavrel/dev+pts+5",
                                                            "/run/kavrel/dev+pts+5"}));
  EXPECT_EQ(HaltChannelDirectory(), std::filesystem::path("/run/user/1000/kavrel"));
  ::setenv("XDG_RUNTIME_DIR", "relative/dir", 1);  // not a runtime directory
  if (::geteuid() == 0) {
    EXPECT_EQ(HaltChannelDirectory(), std::filesystem::path("/run/kavrel"));
  }
  if (previous) {
    ::setenv("XDG_RUNTIME_DIR", kept.c_str(), 1);
  } else {
    ::unsetenv("XDG_RUNTIME_DIR");
  }
}

}  // namespace
}  // namespace kavrel
