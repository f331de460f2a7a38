// The terminal form's device line: it follows the selected port and maps
// only what it offered for that port.
#include "terminal_form/device_choice_field.h"

#include <gtest/gtest.h>

#include "errors/driver_error.h"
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

// Left steps back through the same ring that Right (and Space) step forward.
TEST_F(DeviceChoiceFieldTest, PreviousStepsBackThroughTheSameChoices) {
  choices.present.push_back({"/dev/ttyACM0", "/dev/ttyACM0"});
  field.SelectPort(0);
  std::vector<std::string> shown;
  for (int step = 0; step < 4; ++step) {
    field.Previous();
    shown.push_back(field.Shown());
  }
  EXPECT_EQ(shown, (std::vector<std::string>{"/dev/ttyACM0", "/dev/ttyUSB0",
                                             "(no port table entry)", "/dev/ttyACM0"}));
  field.Next();
  EXPECT_EQ(field.Shown(), "(no port table entry)");
}

// The line under the device says at once what the pick would open, and
// again what opens now when the pick goes back to the port's own entry.
TEST_F(DeviceChoiceFieldTest, APickShowsAtOnceWhatThePortWouldOpen) {
  field.SelectPort(0);
  EXPECT_EQ(field.InEffectLine(), "Opens now: /dev/ttyS0 (the default for COM Port 1)");
  field.Next();
  EXPECT_EQ(field.InEffectLine(), "Opens after OK: /dev/ttyUSB0 (picked here for COM Port 1)");
  field.Next();
  EXPECT_EQ(field.InEffectLine(), "Opens now: /dev/ttyS0 (the default for COM Port 1)");
  field.SelectPort(1);  // COM2's own (absent) entry picked: nothing changes
  EXPECT_EQ(field.InEffectLine(),
            "Opens now: /dev/ttyUSB7 (the port table's entry for COM Port 2)");
  field.Previous();  // a present device instead of it
  EXPECT_EQ(field.InEffectLine(), "Opens after OK: /dev/ttyUSB0 (picked here for COM Port 2)");
}

}  // namespace
}  // namespace kavrel
