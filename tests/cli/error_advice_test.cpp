// The advice after a failure, on a system described by a fake: which group
// to join only where joining helps, the devices present after a missing one,
// and the default device said as soon as it opens.
#include "cli/error_advice.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>

#include "errors/errors.h"

namespace kavrel::cli {
namespace {

using ::testing::ElementsAreArray;

class FakeSystem : public AdviceSource {
 public:
  std::optional<DeviceOwner> OwnerOf(const std::string& devicePath) override {
    const auto found = owners.find(devicePath);
    if (found == owners.end()) return std::nullopt;
    return found->second;
  }
  std::vector<DeviceListEntry> SerialDevicesPresent() override { return present; }

  std::map<std::string, DeviceOwner> owners;
  std::vector<DeviceListEntry> present;
};

DriverError OpenFailure(const std::string& device, const std::string& reason,
                        const std::string& origin) {
  return DriverError(errors::kSerialFailure, errors::kSerialSource,
                     "COM Port = 1 Cannot open serial port " + device + ": " + reason + ".")
      .WithCause("device " + device + ", " + origin);
}

struct PermissionCase {
  const char* name;
  std::optional<DeviceOwner> owner;
  std::vector<std::string> hints;
};

TEST(ErrorAdviceTest, PermissionDeniedNamesAGroupOnlyWhereTheGroupCanOpenTheDevice) {
  const std::string udev =
      "hint: a udev rule can give it to the group dialout with mode 0660 (the package's "
      "example: /usr/share/doc/kavrel/examples/60-kavrel.rules.example); then join dialout "
      "(sudo usermod -aG dialout $USER) and log in again.";
  const PermissionCase cases[] = {
      {"the dialout group may read and write",
       DeviceOwner{"root", "dialout", "crw-rw----"},
       {"hint: /dev/ttyUSB0 belongs to the group dialout (crw-rw----); only its members may open "
        "it.",
        "hint: the user must be in the group dialout (sudo usermod -aG dialout $USER), and log in "
        "again."}},
      {"another group may read and write",
       DeviceOwner{"root", "uucp", "crw-rw----"},
       {"hint: /dev/ttyUSB0 belongs to the group uucp (crw-rw----); only its members may open it.",
        "hint: the user must be in the group uucp (sudo usermod -aG uucp $USER), and log in "
        "again; serial adapters belong to dialout."}},
      {"root only, mode 600",
       DeviceOwner{"root", "root", "crw-------"},
       {"hint: /dev/ttyUSB0 (crw-------, owner root, group root) can be opened only by root; "
        "joining a group does not help.",
        udev}},
      {"group root may read and write",
       DeviceOwner{"root", "root", "crw-rw----"},
       {"hint: /dev/ttyUSB0 (crw-rw----, owner root, group root) can be opened only by root; "
        "joining a group does not help.",
        udev}},
      {"a group that may only write",
       DeviceOwner{"astro", "tty", "crw--w----"},
       {"hint: /dev/ttyUSB0 (crw--w----, owner astro, group tty) can be opened only by its owner "
        "astro; joining a group does not help.",
        udev}},
      {"a device that cannot be examined",
       std::nullopt,
       {"hint: ls -l /dev/ttyUSB0 shows who may open it; join its group (sudo usermod -aG GROUP "
        "$USER, then log in again) only if that group may read and write it."}},
  };
  for (const PermissionCase& c : cases) {
    SCOPED_TRACE(c.name);
    FakeSystem system;
    if (c.owner) system.owners["/dev/ttyUSB0"] = *c.owner;
    const DriverError error =
        OpenFailure("/dev/ttyUSB0", "Permission denied", "given with --device");
    EXPECT_TRUE(IsPermissionDenied(error));
    EXPECT_THAT(HintsFor(error, system), ElementsAreArray(c.hints));
  }
}

TEST(ErrorAdviceTest, AMissingDeviceListsTheDevicesPresentByIdFirst) {
  FakeSystem system;
  system.present = {{"/dev/serial/by-id/usb-FTDI_FT232R_A1-if00-port0",
                     "usb-FTDI_FT232R_A1-if00-port0 (ttyUSB0)"},
                    {"/dev/ttyUSB0", "/dev/ttyUSB0"},
                    {"/dev/ttyACM0", "/dev/ttyACM0"}};
  for (int index = 0; index < 8; ++index) {
    const std::string path = "/dev/ttyS" + std::to_string(index);
    system.present.push_back({path, path});
  }
  const DriverError mapped = OpenFailure("/dev/kavrel-focuser", "No such file or directory",
                                         "the port table's entry for COM Port 3");
  EXPECT_TRUE(IsMissingDevice(mapped));
  EXPECT_THAT(HintsFor(mapped, system),
              ElementsAreArray({
                  "hint: the serial devices present (by-id names first):",
                  "hint:   /dev/serial/by-id/usb-FTDI_FT232R_A1-if00-port0 (ttyUSB0)",
                  "hint:   /dev/ttyUSB0",
                  "hint:   /dev/ttyACM0",
                  "hint:   /dev/ttyS0 to /dev/ttyS7 (built-in serial ports, most with nothing "
                  "behind them)",
                  "hint: choose one with --device PATH, or for good: kavrel config port 3 PATH.",
              }));
  // The default of a COM port: said to be only that; a few built-in ports each named.
  system.present = {{"/dev/ttyS0", "/dev/ttyS0"}, {"/dev/ttyS1", "/dev/ttyS1"}};
  const DriverError fallback =
      OpenFailure("/dev/ttyS4", "No such file or directory", "the default for COM Port 5");
  EXPECT_THAT(HintsFor(fallback, system),
              ElementsAreArray({
                  "hint: /dev/ttyS4 is only the default for COM Port 5, and no such device is "
                  "here.",
                  "hint: the serial devices present (by-id names first):",
                  "hint:   /dev/ttyS0",
                  "hint:   /dev/ttyS1",
                  "hint: choose one with --device PATH, or for good: kavrel config port 5 PATH.",
              }));
  system.present.clear();
  EXPECT_THAT(
      HintsFor(OpenFailure("/dev/x", "No such file or directory", "given with --device"), system),
      ElementsAreArray({"hint: no serial device is present here (none in "
                        "/dev/serial/by-id, no ttyUSB, ttyACM or ttyS node): plug the "
                        "controller in; dmesg says whether it was seen."}));
}

TEST(ErrorAdviceTest, TheDefaultDeviceIsSaidWithHowToChooseAnother) {
  EXPECT_EQ(DefaultDeviceNote("device /dev/ttyS0, the default for COM Port 1"),
            "note: COM Port 1 \u2192 /dev/ttyS0, the default; choose yours with --device PATH, "
            "or for good with kavrel config port 1 /dev/serial/by-id/\u2026");
  EXPECT_EQ(DefaultDeviceNote("device /dev/ttyS2, the default for COM Port 3"),
            "note: COM Port 3 \u2192 /dev/ttyS2, the default; choose yours with --device PATH, "
            "or for good with kavrel config port 3 /dev/serial/by-id/\u2026");
  EXPECT_FALSE(DefaultDeviceNote("device /dev/ttyUSB0, given with --device"));
  EXPECT_FALSE(DefaultDeviceNote("device /dev/kavrel, the port table's entry for COM Port 1"));
}

TEST(ErrorAdviceTest, ADisconnectIsToldFromOtherSerialFailures) {
  EXPECT_TRUE(IsDisconnected(
      DriverError(errors::kSerialFailure, errors::kSerialSource,
                  "Serial port /dev/ttyUSB0 was disconnected (Input/output error).")));
  EXPECT_FALSE(IsDisconnected(DriverError(errors::kSerialTimeout, errors::kSerialSource,
                                          "No reply from serial port /dev/ttyUSB0 within 10 "
                                          "seconds.")));
}

}  // namespace
}  // namespace kavrel::cli
