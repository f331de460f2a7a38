// The failures that stop a newcomer, as the kavrel program prints them: the
// error and its cause as every front end reports them, then what the command
// did about it ("note:") and what to try ("hint:"). One row per failure, on
// the real serial code and pseudo-terminals.
#include <grp.h>
#include <sys/stat.h>

#include "cli_e2e_fixture.h"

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

class ErrorAdviceTable : public ErrorAdvice, public ::testing::WithParamInterface<ErrorCase> {};

TEST_P(ErrorAdviceTable, PrintsTheErrorThenWhatWasDoneAndWhatToDo) {
  std::string device;
  std::string port;
  const Result result = GetParam().run(*this, device, port);
  EXPECT_EQ(result.exitCode, 1);
  std::string expected = Replaced(GetParam().expected, "DEVICE", device);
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
                  "hint: DEVICE (crw--w----, group tty) cannot be opened through its group.\n"
                  "hint: the user must be in the group dialout, which serial adapters belong to "
                  "(sudo usermod -aG dialout $USER), and log in again.\n"},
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
        ErrorCase{"MissingDeviceGivenWithDevice",
                  [](ErrorAdvice& test, std::string& device, std::string&) {
                    device = "/dev/kavrel-no-such-device";
                    return test.Run({"status"}, device);
                  },
                  "error: Cannot open serial port DEVICE: No such file or directory. (Kavrel "
                  "Serial, 0x80040600)\n"
                  "cause: device DEVICE, given with --device\n"},
        ErrorCase{"MissingDeviceOfTheComPort",
                  [](ErrorAdvice& test, std::string& device, std::string&) {
                    auto& self = test;
                    device = "/dev/kavrel-mapped";
                    self.Run({"config", "port", "4", device});
                    self.Run({"config", "set", "COM Port", "4"});
                    return self.Run({"status"});
                  },
                  "error: COM Port = 4 Cannot open serial port DEVICE: No such file or directory. "
                  "(Kavrel Serial, 0x80040600)\n"
                  "cause: device DEVICE, the port table's entry for COM Port 4\n"},
        ErrorCase{
            "ServeOnAPortInUse",
            [](ErrorAdvice& test, std::string&, std::string& port) {
              const int occupier = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
              sockaddr_in address{};
              address.sin_family = AF_INET;
              address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
              socklen_t length = sizeof address;
              bind(occupier, reinterpret_cast<sockaddr*>(&address), sizeof address);
              listen(occupier, 1);
              getsockname(occupier, reinterpret_cast<sockaddr*>(&address), &length);
              port = std::to_string(ntohs(address.sin_port));
              Result result = test.Run({"serve", "--simulate", "--port", port, "--no-discovery"});
              close(occupier);
              return result;
            },
            "error: Cannot listen on 127.0.0.1:PORT (is the address assigned here, or the "
            "port in use?) (Kavrel, 0x800406FF)\n"
            "cause: Address already in use\n"
            "hint: another program (perhaps another kavrel serve) holds port PORT; stop it, "
            "or choose another port with --port, as in: kavrel serve --port NEXT\n"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace kavrel::e2e
