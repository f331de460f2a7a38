#include "platform/posix/serial/serial_device_lister.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include "platform/posix/posix_services.h"
#include "platform/testing/virtual_apartment.h"
#include "temporary_directory.h"

namespace kavrel {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::Field;
using ::testing::IsEmpty;

// A device directory as udev leaves it: by-id links to nodes, the nodes
// themselves (plain files do here), and names that only look alike.
class FakeDeviceTree {
 public:
  FakeDeviceTree() {
    fs::create_directories(Root() / "serial" / "by-id");
    for (const char* node : {"ttyUSB10", "ttyUSB2", "ttyACM0", "ttyS1", "ttyS0", "ttyUSB",
                             "ttyUSB1x", "tty0", "console", "ttySAC"}) {
      testing::WriteFile(Root() / node, "");
    }
    fs::create_symlink("../../ttyUSB2", Root() / "serial" / "by-id" / "usb-FTDI_FT232R_A1-port0");
    fs::create_symlink("../../ttyACM0", Root() / "serial" / "by-id" / "usb-Arduino_Uno_55-if00");
  }
  fs::path Root() const { return m_Directory.Path() / "dev"; }
  std::string At(const std::string& name) const { return (Root() / name).string(); }

 private:
  testing::TemporaryDirectory m_Directory;
};

TEST(SerialDeviceLister, ListsByIdLinksWithTheirNodesThenEachFamilyInNumberOrder) {
  FakeDeviceTree tree;
  const auto devices = ListSerialDevices(tree.Root());
  EXPECT_THAT(
      devices,
      ElementsAre(Field(&DeviceListEntry::path, tree.At("serial/by-id/usb-Arduino_Uno_55-if00")),
                  Field(&DeviceListEntry::path, tree.At("serial/by-id/usb-FTDI_FT232R_A1-port0")),
                  Field(&DeviceListEntry::path, tree.At("ttyUSB2")),
                  Field(&DeviceListEntry::path, tree.At("ttyUSB10")),
                  Field(&DeviceListEntry::path, tree.At("ttyACM0")),
                  Field(&DeviceListEntry::path, tree.At("ttyS0")),
                  Field(&DeviceListEntry::path, tree.At("ttyS1"))));
  EXPECT_EQ(devices[0].name, "usb-Arduino_Uno_55-if00 (ttyACM0)");
  EXPECT_EQ(devices[1].name, "usb-FTDI_FT232R_A1-port0 (ttyUSB2)");
  EXPECT_EQ(devices[2].name, tree.At("ttyUSB2"));
}

TEST(SerialDeviceLister, MissingDirectoriesGiveNoDevices) {
  testing::TemporaryDirectory empty;
  EXPECT_THAT(ListSerialDevices(empty.Path()), IsEmpty());
  EXPECT_THAT(ListSerialDevices(empty.Path() / "absent"), IsEmpty());
}

TEST(SerialDeviceLister, DirectoryComesFromTheOptionThenTheEnvironmentThenDev) {
  ::unsetenv(kDeviceDirectoryVariable);
  EXPECT_EQ(ResolveDeviceDirectory(std::nullopt), fs::path("/dev"));
  ::setenv(kDeviceDirectoryVariable, "/tmp/fake-dev", 1);
  EXPECT_EQ(ResolveDeviceDirectory(std::nullopt), fs::path("/tmp/fake-dev"));
  EXPECT_EQ(ResolveDeviceDirectory(fs::path("/given")), fs::path("/given"));
  ::unsetenv(kDeviceDirectoryVariable);
}

// The choices the setup forms get from the POSIX services: the fake tree's
// devices, what a port opens and why, and a choice kept in the port table.
TEST(PosixDeviceChoices, ListInEffectAndChooseGoThroughThePortTable) {
  FakeDeviceTree tree;
  testing::TemporaryDirectory profile;
  ::setenv(kDeviceDirectoryVariable, tree.Root().c_str(), 1);
  testing::VirtualApartment apartment;
  PosixServices services(apartment, PosixOptions{profile.Path(), std::nullopt});
  ::unsetenv(kDeviceDirectoryVariable);
  SerialDeviceChoices& choices = *services.GetSerialDeviceChoices();
  EXPECT_EQ(choices.List().size(), 7u);

  ResolvedDevice before = choices.InEffect(2);
  EXPECT_EQ(before.path, "/dev/ttyS1");
  EXPECT_EQ(before.origin, "the default for COM Port 2");
  EXPECT_EQ(choices.TableEntry(2), std::nullopt);

  choices.Choose(2, tree.At("ttyUSB10"));
  EXPECT_EQ(services.Ports().DevicePath(2), tree.At("ttyUSB10"));
  ResolvedDevice after = choices.InEffect(2);
  EXPECT_EQ(after.path, tree.At("ttyUSB10"));
  EXPECT_EQ(after.origin, "the port table's entry for COM Port 2");
  EXPECT_EQ(choices.TableEntry(2), tree.At("ttyUSB10"));
  EXPECT_EQ(choices.InEffect(3).path, "/dev/ttyS2");

  PosixServices overridden(apartment, PosixOptions{profile.Path(), "/dev/pts/7"});
  EXPECT_EQ(overridden.GetSerialDeviceChoices()->InEffect(2).origin, "given with --device");
  EXPECT_TRUE(overridden.GetSerialDeviceChoices()->InEffect(2).namedForRun);
  EXPECT_FALSE(choices.InEffect(2).namedForRun);
  PosixOptions simulatorOptions{profile.Path(), "/dev/pts/8"};
  simulatorOptions.deviceOrigin = "the simulated controller";
  PosixServices simulated(apartment, simulatorOptions);
  EXPECT_EQ(simulated.GetSerialDeviceChoices()->InEffect(2).origin, "the simulated controller");
  EXPECT_EQ(overridden.GetSerialDeviceChoices()->TableEntry(2), tree.At("ttyUSB10"));
}

}  // namespace
}  // namespace kavrel
