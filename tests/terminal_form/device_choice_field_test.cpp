// The terminal form's device line: it follows the selected port and maps
// only what it offered for that port.
#include "terminal_form/device_choice_field.h"

#include <gtest/gtest.h>

#include "driver/driver_error.h"
#include "platform/testing/fake_device_choices.h"

namespace kavrel {
namespace {

class DeviceChoiceFieldTest : public ::testing::Test {
 protected:
  DeviceChoiceFieldTest() {
    choices.present = {{"/dev/ttyUSB0", "/dev/ttyUSB0"}};
    choices.table = {{2, "/dev/ttyUSB7"}};  // COM2's device is unplugged
  }
  testing::FakeDeviceChoices choices;
  DeviceChoiceField field{choices};
};

TEST_F(DeviceChoiceFieldTest, AnotherPortsAbsentDeviceIsNeverOfferedOrMapped) {
  field.SelectPort(1);  // lbPort 1 is COM2
  EXPECT_EQ(field.Shown(), "/dev/ttyUSB7 (not present)");
  field.SelectPort(0);  // COM1
  EXPECT_EQ(field.Label(), "Device for COM1:");
  // Stepping through every choice of COM1 meets no device of COM2.
  std::vector<std::string> shown;
  for (int step = 0; step < 4; ++step) {
    field.Next();
    shown.push_back(field.Shown());
  }
  EXPECT_EQ(shown, (std::vector<std::string>{"/dev/ttyUSB0", "(no port table entry)",
                                             "/dev/ttyUSB0", "(no port table entry)"}));
  field.Store();
  EXPECT_FALSE(choices.TableEntry(1));
}

TEST_F(DeviceChoiceFieldTest, StoresAPresentPickAndLeavesTheOwnEntryAlone) {
  field.SelectPort(1);
  field.Store();  // the port's own entry, kept
  EXPECT_EQ(choices.TableEntry(2), "/dev/ttyUSB7");
  field.SelectPort(0);
  field.Next();
  field.Store();
  EXPECT_EQ(choices.TableEntry(1), "/dev/ttyUSB0");
}

TEST_F(DeviceChoiceFieldTest, ADeviceUnpluggedWhileTheFormIsOpenIsNotMapped) {
  field.SelectPort(0);
  field.Next();
  choices.present.clear();
  EXPECT_THROW(field.Store(), DriverError);
  EXPECT_FALSE(choices.TableEntry(1));
}

}  // namespace
}  // namespace kavrel
