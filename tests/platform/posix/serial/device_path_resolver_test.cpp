#include "platform/posix/serial/device_path_resolver.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "errors/errors.h"
#include "platform/posix/profile/toml_profile.h"
#include "temporary_directory.h"

namespace kavrel {
namespace {

using ::testing::HasSubstr;

class DevicePathResolverTest : public ::testing::Test {
 protected:
  DevicePathResolverTest() : m_Ports(m_Directory.Path()) {}

  testing::TemporaryDirectory m_Directory;
  PortTable m_Ports;
};

TEST_F(DevicePathResolverTest, DefaultsToTtySCountingFromZero) {
  DevicePathResolver resolver(std::nullopt, m_Ports);
  EXPECT_EQ(resolver.Resolve(1), "/dev/ttyS0");
  EXPECT_EQ(resolver.Resolve(8), "/dev/ttyS7");
  EXPECT_EQ(resolver.Resolve(32767), "/dev/ttyS32766");
  try {
    resolver.Resolve(0);
    FAIL() << "port 0 resolved";
  } catch (const DriverError& error) {
    EXPECT_EQ(error.Number(), errors::kSerialFailure);
    EXPECT_THAT(error.Description(), HasSubstr("Port number 0"));
  }
  EXPECT_THROW(resolver.Resolve(-3), DriverError);
}

TEST_F(DevicePathResolverTest, PortTableMapsNumbersAndOverrideBeatsEverything) {
  m_Ports.Map(3, "/dev/ttyUSB0");
  m_Ports.Map(0, "/dev/ttyACM0");
  DevicePathResolver resolver(std::nullopt, m_Ports);
  EXPECT_EQ(resolver.Resolve(3), "/dev/ttyUSB0");
  EXPECT_EQ(resolver.Resolve(0), "/dev/ttyACM0");
  EXPECT_EQ(resolver.Resolve(4), "/dev/ttyS3");

  m_Ports.Unmap(3);
  EXPECT_EQ(resolver.Resolve(3), "/dev/ttyS2");

  DevicePathResolver overridden(std::string("/dev/pts/9"), m_Ports);
  EXPECT_EQ(overridden.Resolve(0), "/dev/pts/9");
  EXPECT_EQ(overridden.Resolve(3), "/dev/pts/9");
}

TEST_F(DevicePathResolverTest, SaysHowEachDeviceWasChosen) {
  m_Ports.Map(3, "/dev/ttyUSB0");
  const DevicePathResolver resolver(std::nullopt, m_Ports);
  const DevicePathResolver overridden(std::string("/dev/pts/9"), m_Ports);
  const DevicePathResolver simulated(std::string("/dev/pts/4"), m_Ports,
                                     "the simulated controller");
  const struct {
    const DevicePathResolver& resolver;
    int16_t port;
    const char* path;
    const char* origin;
  } cases[] = {
      {resolver, 3, "/dev/ttyUSB0", "the port table's entry for COM Port 3"},
      {resolver, 1, "/dev/ttyS0", "the default for COM Port 1"},
      {overridden, 3, "/dev/pts/9", "given with --device"},
      {simulated, 1, "/dev/pts/4", "the simulated controller"},
  };
  for (const auto& c : cases) {
    const SerialDevice device = c.resolver.Choose(c.port);
    EXPECT_EQ(device.path, c.path);
    EXPECT_EQ(device.origin, c.origin);
  }
}

TEST_F(DevicePathResolverTest, PortTableSharesTheFileWithTheProfileValues) {
  TomlProfile profile(m_Directory.Path());
  profile.DeviceType("Focuser");
  profile.WriteValue("Kavrel.focuser", "COM Port", "3", "");
  m_Ports.Map(3, "/dev/serial/by-id/usb-Focuser \"A\"");
  EXPECT_EQ(profile.GetValue("Kavrel.focuser", "COM Port", ""), "3");
  EXPECT_EQ(m_Ports.Entries(),
            (std::map<int16_t, std::string>{{3, "/dev/serial/by-id/usb-Focuser \"A\""}}));
  EXPECT_THROW(m_Ports.Map(4, "ttyUSB1"), DriverError);
  EXPECT_THROW(m_Ports.Map(4, ""), DriverError);
}

}  // namespace
}  // namespace kavrel
