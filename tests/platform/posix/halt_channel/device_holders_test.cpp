#include "platform/posix/halt_channel/device_holders.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <fstream>
#include <string>

#include "temporary_directory.h"

namespace kavrel {
namespace {

TEST(DeviceHolders, NamesEveryOtherProcessWithTheFileOpenButNotThisOne) {
  testing::TemporaryDirectory directory;
  const std::string device = (directory.Path() / "ttyFake").string();
  testing::WriteFile(device, "");
  const int own = ::open(device.c_str(), O_RDWR);  // this process's own use is not a holder
  ASSERT_GE(own, 0);
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  const pid_t holder = ::fork();
  ASSERT_GE(holder, 0);
  if (holder == 0) {
    ::close(ready[0]);
    const int descriptor = ::open(device.c_str(), O_RDONLY);
    if (descriptor < 0) ::_exit(1);
    [[maybe_unused]] const ssize_t told = ::write(ready[1], "1", 1);
    ::pause();
    ::_exit(0);
  }
  ::close(ready[1]);
  char byte = 0;
  ASSERT_EQ(::read(ready[0], &byte, 1), 1);
  ::close(ready[0]);
  const std::vector<DeviceHolder> holders = FindDeviceHolders(device);
  ::kill(holder, SIGKILL);
  ::waitpid(holder, nullptr, 0);
  ::close(own);
  ASSERT_EQ(holders.size(), 1u);
  EXPECT_EQ(holders[0].pid, holder);
  EXPECT_EQ(holders[0].uid, ::geteuid());
  // The forked child's name is this program's, as the system tells it (under
  // qemu-user that is the emulator's).
  std::ifstream ownName("/proc/self/comm");
  std::string expectedName;
  std::getline(ownName, expectedName);
  EXPECT_EQ(holders[0].name, expectedName);
  EXPECT_FALSE(expectedName.empty());
  EXPECT_TRUE(FindDeviceHolders(device).empty());
}

}  // namespace
}  // namespace kavrel
