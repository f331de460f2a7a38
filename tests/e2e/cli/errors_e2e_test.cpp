// The failures that stop a newcomer, as the kavrel program prints them: the
// error and its cause as every front end reports them, then what the command
// did about it ("note:") and what to try ("hint:"). One row per failure, on
// the real serial code and pseudo-terminals.
#include <grp.h>
#include <sys/stat.h>

#include <cstdlib>
#include <fstream>

#include "cli_e2e_fixture.h"
#include "occupied_port.h"

namespace kavrel::e2e {
namespace {

// A pseudo-terminal nobody answers, given to `group` with `mode`.
std::unique_ptr<SilentController> PtyOfGroup(const char* group, mode_t mode) {
  auto controller = std::make_unique<SilentController>();
  const struct group* entry = ::getgrnam(group);
  if (entry == nullptr) throw std::runtime_error(std::string("no group ") + group);
  if (::chown(controller->Device().c_str(), 0, entry->gr_gid) != 0 ||
      ::chmod(controller->Device().c_str(), mode) != 0) {
    throw std::runtime_error("cannot give " + controller->Device() + " to " + group);
  }
  return controller;
}

// kavrel as the unprivileged user nobody, on a profile it may write.
Result KavrelAsNobody(const std::filesystem::path& profile, const std::string& device,
                      const std::vector<std::string>& arguments) {
  std::filesystem::permissions(profile, std::filesystem::perms::all);
  std::vector<std::string> command = {
      "/usr/bin/setpriv", "--reuid",   "65534",          "--regid",  "65534", "--clear-groups",
      KAVREL_PROGRAM,     "--profile", profile.string(), "--device", device};
  command.insert(command.end(), arguments.begin(), arguments.end());
  Subprocess kavrel(command);
  Result result;
  result.exitCode = kavrel.Wait(std::chrono::seconds(60)).value_or(-1);
  result.out = kavrel.Out();
  result.err = kavrel.Err();
  return result;
}

std::string Replaced(std::string text, const std::string& from, const std::string& to) {
  for (auto at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
  return text;
}

// A device directory with an adapter (its by-id link first) and eight
// built-in ports, listed by kavrel while it lives ($KAVREL_DEVICE_DIR).
class DeviceTree {
 public:
  explicit DeviceTree(const std::filesystem::path& root, bool withDevices = true) : m_Root(root) {
    std::filesystem::create_directories(m_Root / "serial" / "by-id");
    if (withDevices) {
      std::ofstream(m_Root / "ttyUSB0").flush();
      for (int index = 0; index < 8; ++index) {
        std::ofstream(m_Root / ("ttyS" + std::to_string(index))).flush();
      }
      std::filesystem::create_symlink(
          "../../ttyUSB0", m_Root / "serial" / "by-id" / "usb-FTDI_FT232R_USB_UART_A1-if00-port0");
    }
    ::setenv("KAVREL_DEVICE_DIR", m_Root.c_str(), 1);
  }
  ~DeviceTree() {
    ::unsetenv("KAVREL_DEVICE_DIR");
    std::filesystem::remove_all(m_Root);
  }

 private:
  std::filesystem::path m_Root;
};

// What kavrel lists of the tree above; PROFILE stands for the test's profile.
const std::string kDevicesPresent =
    "hint: the serial devices present (by-id names first):\n"
    "hint:   PROFILE/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A1-if00-port0 (ttyUSB0)\n"
    "hint:   PROFILE/dev/ttyUSB0\n"
    "hint:   PROFILE/dev/ttyS0 to PROFILE/dev/ttyS7 (built-in serial ports, most with nothing "
    "behind them)\n";

class ErrorAdvice : public CliEndToEnd {
 public:
  Result Run(const std::vector<std::string>& arguments, const std::string& device = "") {
    return Kavrel(arguments, device);
  }
  const std::filesystem::path& Profile() const { return m_Profile; }
};

struct ErrorCase {
  const char* name;
  // Runs the failing command; DEVICE, PORT and NEXT in `expected` stand for
  // the device and port it used and the port after that.
  std::function<Result(ErrorAdvice& test, std::string& device, std::string& port)> run;
  std::string expected;
};

const std::string kSilentHints =
    "hint: the controller on DEVICE did not answer: check that it is powered, that its cable is "
    "plugged in at both ends and that it talks at 9600 baud.\n"
    "hint: ls -l /dev/serial/by-id lists the USB serial adapters present, by name.\n";
const std::string kNotLinked =
    "error: The focuser is not connected to the specified COM port. (Kavrel Focuser Driver, "
    "0x80040501)\n"
    "cause: No reply from serial port DEVICE within 10 seconds. (device DEVICE, given with "
    "--device)\n";

const std::string kUdevHint =
    "hint: a udev rule can give it to the group dialout with mode 0660 (the package's example: "
    "/usr/share/doc/kavrel/examples/60-kavrel.rules.example); then join dialout (sudo usermod "
    "-aG dialout $USER) and log in again.\n";

class ErrorAdviceTable : public ErrorAdvice, public ::testing::WithParamInterface<ErrorCase> {};

TEST_P(ErrorAdviceTable, PrintsTheErrorThenWhatWasDoneAndWhatToDo) {
  std::string device;
  std::string port;
  const Result result = GetParam().run(*this, device, port);
  EXPECT_EQ(result.exitCode, 1);
  std::string expected =
      Replaced(Replaced(GetParam().expected, "DEVICE", device), "PROFILE", Profile().string());
  if (!port.empty()) {
    expected =
        Replaced(Replaced(expected, "NEXT", std::to_string(std::stoi(port) + 1)), "PORT", port);
  }
  EXPECT_EQ(result.err, expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cli, ErrorAdviceTable,
    ::testing::Values(
        ErrorCase{"PermissionDeniedOnADeviceOfTheDialoutGroup",
                  [](ErrorAdvice& test, std::string& device, std::string&) {
                    auto controller = PtyOfGroup("dialout", 0660);
                    device = controller->Device();
                    return KavrelAsNobody(test.Profile(), device, {"status"});
                  },
                  "error: Cannot open serial port DEVICE: Permission denied. (Kavrel Serial, "
                  "0x80040600)\n"
                  "cause: device DEVICE, given with --device\n"
                  "hint: DEVICE belongs to the group dialout (crw-rw----); only its members may "
                  "open it.\n"
                  "hint: the user must be in the group dialout (sudo usermod -aG dialout $USER), "
                  "and log in again.\n"},
        ErrorCase{"PermissionDeniedOnADeviceItsGroupCannotRead",
                  [](ErrorAdvice& test, std::string& device, std::string&) {
                    auto controller = PtyOfGroup("tty", 0620);
                    device = controller->Device();
                    return KavrelAsNobody(test.Profile(), device, {"halt"});
                  },
                  "error: Cannot open serial port DEVICE: Permission denied. (Kavrel Serial, "
                  "0x80040600)\n"
                  "cause: device DEVICE, given with --device\n"
                  "hint: DEVICE (crw--w----, owner root, group tty) can be opened only by "
                  "root; joining a group does not help.\n" +
                      kUdevHint},
        ErrorCase{"PermissionDeniedOnADeviceOnlyRootMayOpen",
                  [](ErrorAdvice& test, std::string& device, std::string&) {
                    auto controller = PtyOfGroup("root", 0600);
                    device = controller->Device();
                    return KavrelAsNobody(test.Profile(), device, {"status"});
                  },
                  "error: Cannot open serial port DEVICE: Permission denied. (Kavrel Serial, "
                  "0x80040600)\n"
                  "cause: device DEVICE, given with --device\n"
                  "hint: DEVICE (crw-------, owner root, group root) can be opened only by "
                  "root; joining a group does not help.\n" +
                      kUdevHint},
        ErrorCase{"ControllerThatNeverAnswers",
                  [](ErrorAdvice& test, std::string& device, std::string&) {
                    SilentController controller;
                    device = controller.Device();
                    return test.Run({"status"}, device);
                  },
                  kNotLinked + kSilentHints},
        ErrorCase{"HaltOnAControllerThatNeverAnswers",
                  [](ErrorAdvice& test, std::string& device, std::string&) {
                    SilentController controller;
                    device = controller.Device();
                    return test.Run({"halt"}, device);
                  },
                  kNotLinked +
                      "note: FQ (stop) was sent as soon as the port opened, but the controller "
                      "did not answer, so the stop could not be confirmed.\n" +
                      kSilentHints},
        // With --device the COM port is not what was used: only the device is named.
        // After a device that does not exist, the ones that do; the headline
        // is one sentence, without the clients' "COM Port = n".
        ErrorCase{"MissingDeviceGivenWithDevice",
                  [](ErrorAdvice& test, std::string& device, std::string&) {
                    const DeviceTree tree(test.Profile() / "dev");
                    device = "/dev/kavrel-no-such-device";
                    return test.Run({"status"}, device);
                  },
                  "error: Cannot open serial port DEVICE: No such file or directory. (Kavrel "
                  "Serial, 0x80040600)\n"
                  "cause: device DEVICE, given with --device\n" +
                      kDevicesPresent +
                      "hint: give one of them with --device, or for good: kavrel config port 1 "
                      "PATH.\n"},
        ErrorCase{"MissingDeviceOfTheComPort",
                  [](ErrorAdvice& test, std::string& device, std::string&) {
                    const DeviceTree tree(test.Profile() / "dev", false);
                    auto& self = test;
                    device = "/dev/kavrel-mapped";
                    self.Run({"config", "port", "4", device});
                    self.Run({"config", "set", "COM Port", "4"});
                    return self.Run({"status"});
                  },
                  "error: Cannot open serial port DEVICE: No such file or directory. (Kavrel "
                  "Serial, 0x80040600)\n"
                  "cause: device DEVICE, the port table's entry for COM Port 4\n"
                  "hint: no serial device is present here (none in /dev/serial/by-id, no ttyUSB, "
                  "ttyACM or ttyS node): plug the controller in; dmesg says whether it was "
                  "seen.\n"},
        ErrorCase{"MissingDefaultDeviceOfTheComPort",
                  [](ErrorAdvice& test, std::string& device, std::string&) {
                    const DeviceTree tree(test.Profile() / "dev");
                    device = "/dev/ttyS199";
                    test.Run({"config", "set", "COM Port", "200"});
                    return test.Run({"move", "21000"});
                  },
                  "error: Cannot open serial port DEVICE: No such file or directory. (Kavrel "
                  "Serial, 0x80040600)\n"
                  "cause: device DEVICE, the default for COM Port 200\n"
                  "hint: DEVICE is only the default for COM Port 200, and no such device is "
                  "here.\n" +
                      kDevicesPresent +
                      "hint: choose one with --device PATH, or for good: kavrel config port 200 "
                      "PATH.\n"},
        ErrorCase{
            "ServeOnAPortInUse",
            [](ErrorAdvice& test, std::string&, std::string& port) {
              const OccupiedLoopbackPort occupied;
              port = occupied.Port();
              Result result = test.Run({"serve", "--simulate", "--port", port, "--no-discovery"});
              return result;
            },
            "error: Cannot listen on 127.0.0.1:PORT (is the address assigned here, or the "
            "port in use?) (Kavrel, 0x800406FF)\n"
            "cause: Address already in use\n"
            "hint: another program (perhaps another kavrel serve) holds port PORT; stop it, "
            "or choose another port with --port, as in: kavrel serve --port NEXT\n"},
        ErrorCase{
            "IndiOnAPortInUse",
            [](ErrorAdvice& test, std::string&, std::string& port) {
              const OccupiedLoopbackPort occupied;
              port = occupied.Port();
              Result result = test.Run({"indi", "--port", port, "--simulate"});
              // The simulator's line comes first; the failure is what follows it.
              result.err = result.err.substr(result.err.find('\n') + 1);
              return result;
            },
            "error: Cannot listen on 127.0.0.1:PORT: Address already in use (is the address "
            "assigned here, or the port in use?) (Kavrel, 0x800406FF)\n"
            "hint: another program (perhaps indiserver or another kavrel indi) holds port PORT; "
            "stop it, or choose another port with --port, as in: kavrel indi --port NEXT\n"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace kavrel::e2e
