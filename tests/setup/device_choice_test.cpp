// What the setup forms offer as a COM port's device and what a pick does:
// one set of rules for the terminal form and the web page.
#include "setup/device_choice.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/testing/fake_device_choices.h"

namespace kavrel {
namespace {

using ::testing::ElementsAre;
using ::testing::Field;

class DeviceChoiceTest : public ::testing::Test {
 protected:
  DeviceChoiceTest() {
    choices.present = {{"/dev/ttyUSB0", "usb-FTDI_FT232R-if00-port0 -> ttyUSB0"},
                       {"/dev/ttyACM0", "/dev/ttyACM0"}};
    choices.table = {{2, "/dev/ttyUSB7"}, {3, "/dev/ttyACM0"}};
  }
  testing::FakeDeviceChoices choices;
};

// A pseudo-terminal is in no device family the list holds, yet it exists.
TEST_F(DeviceChoiceTest, AnEntryThatExistsOutsideTheListIsOfferedByItsPath) {
  choices.table[4] = "/dev/pts/3";
  choices.unlisted = {"/dev/pts/3"};
  EXPECT_THAT(OfferDevices(choices, 4).devices,
              ElementsAre(Field(&DeviceListEntry::path, "/dev/ttyUSB0"),
                          Field(&DeviceListEntry::path, "/dev/ttyACM0"),
                          Field(&DeviceListEntry::name, "/dev/pts/3")));
}

TEST_F(DeviceChoiceTest, OffersThePresentDevicesAndOnlyThePortsOwnAbsentEntry) {
  const DeviceOffer absentEntry = OfferDevices(choices, 2);
  EXPECT_THAT(absentEntry.devices,
              ElementsAre(Field(&DeviceListEntry::path, "/dev/ttyUSB0"),
                          Field(&DeviceListEntry::path, "/dev/ttyACM0"),
                          Field(&DeviceListEntry::name, "/dev/ttyUSB7 (not present)")));
  EXPECT_EQ(absentEntry.tableEntry, "/dev/ttyUSB7");
  EXPECT_EQ(absentEntry.inEffect,
            "Opens now: /dev/ttyUSB7 (the port table's entry for COM Port 2)");

  EXPECT_EQ(OfferDevices(choices, 3).devices.size(), 2u);  // its entry is present
  const DeviceOffer noEntry = OfferDevices(choices, 1);
  EXPECT_EQ(noEntry.devices.size(), 2u);
  EXPECT_FALSE(noEntry.tableEntry);
  EXPECT_EQ(noEntry.inEffect, "Opens now: /dev/ttyS0 (the default for COM Port 1)");
}

TEST_F(DeviceChoiceTest, JudgesAPickTheSameWayForEveryForm) {
  struct Row {
    int16_t port;
    std::string path;
    DevicePick pick;
  } rows[] = {
      {1, "", DevicePick::kLeavesTable},
      {2, "/dev/ttyUSB7", DevicePick::kLeavesTable},  // its own absent entry
      {3, "/dev/ttyACM0", DevicePick::kLeavesTable},
      {1, "/dev/ttyUSB0", DevicePick::kChangesTable},
      {2, "/dev/ttyACM0", DevicePick::kChangesTable},
      {1, "/dev/ttyUSB7", DevicePick::kNotOffered},  // another port's absent device
      {1, "/etc/passwd", DevicePick::kNotOffered},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(JudgePick(choices, row.port, row.path), row.pick)
        << "COM" << row.port << " " << row.path;
  }
}

TEST(DeviceLabel, NamesThePortOnceOneIsSelected) {
  EXPECT_EQ(DeviceLabel(3), "Device for COM3:");
  EXPECT_EQ(DeviceLabel(std::nullopt), "Device:");
}

// Where the run names its own device (--device, the simulator), a pick
// changes nothing now; the line says so and what later runs open.
TEST(PickedInEffectText, SaysWhatThePickOpensAndWhenItCounts) {
  const struct {
    ResolvedDevice now;
    const char* expected;
  } cases[] = {
      {{"/dev/ttyS0", "the default for COM Port 3", false},
       "Opens after OK: /dev/ttyUSB0 (picked here for COM Port 3)"},
      {{"/dev/pts/4", "the simulated controller", true},
       "Opens now: /dev/pts/4 (the simulated controller); after OK, COM Port 3 opens "
       "/dev/ttyUSB0 in runs that name no device"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(PickedInEffectText(c.now, 3, "/dev/ttyUSB0"), c.expected);
  }
}

}  // namespace
}  // namespace kavrel
