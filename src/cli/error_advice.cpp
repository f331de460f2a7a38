#include "cli/error_advice.h"

#include <cerrno>
#include <system_error>

#include "errors/errors.h"

namespace kavrel::cli {
namespace {

constexpr std::string_view kDevicePrefix = "device ";
constexpr std::string_view kGivenWithDevice = "given with --device";
constexpr std::string_view kDefaultFor = "the default for COM Port ";
constexpr std::string_view kComPortWords = "COM Port ";
constexpr std::string_view kNoReply = "No reply from serial port ";
constexpr const char* kSerialGroup = "dialout";
// Beyond this many built-in ports (a PC has 4 to 32 ttyS nodes, most with
// nothing behind them) the list names the first and the last only.
constexpr std::size_t kBuiltInPortsListed = 4;

std::string SystemText(int errorNumber) { return std::generic_category().message(errorNumber); }

// The COM port number a cause names ("the default for COM Port 3"), else 1.
std::string PortNumberIn(const std::string& cause) {
  const std::size_t at = cause.find(kComPortWords);
  if (at == std::string::npos) return "1";
  std::size_t end = at + kComPortWords.size();
  while (end < cause.size() && cause[end] >= '0' && cause[end] <= '9') ++end;
  const std::string number =
      cause.substr(at + kComPortWords.size(), end - at - kComPortWords.size());
  return number.empty() ? "1" : number;
}

std::string ChooseDevice(const std::string& port) {
  return "choose yours with --device PATH, or for good with kavrel config port " + port +
         " /dev/serial/by-id/\u2026";
}

// Joining the device's group helps only where the group may read and write
// it (and never root's group); otherwise only its owner may, and a udev rule
// is what gives the device to a group.
std::vector<std::string> PermissionHints(const DriverError& error, AdviceSource& source) {
  const std::optional<std::string> device = DeviceInCause(error.Cause());
  const std::optional<DeviceOwner> owner = device ? source.OwnerOf(*device) : std::nullopt;
  if (!owner) {
    return {"hint: ls -l " + (device ? *device : std::string("DEVICE")) +
            " shows who may open it; join its group (sudo usermod -aG GROUP $USER, then log in "
            "again) only if that group may read and write it."};
  }
  const bool groupReadsAndWrites = owner->mode.size() == 10 && owner->mode.substr(4, 2) == "rw";
  if (!groupReadsAndWrites || owner->group == "root") {
    return {"hint: " + *device + " (" + owner->mode + ", owner " + owner->user + ", group " +
                owner->group + ") can be opened only by " +
                (owner->user == "root" ? std::string("root") : "its owner " + owner->user) +
                "; joining a group does not help.",
            "hint: a udev rule can give it to the group " + std::string(kSerialGroup) +
                " with mode 0660 (the package's example: " + kUdevRuleExample + "); then join " +
                kSerialGroup + " (sudo usermod -aG " + kSerialGroup + " $USER) and log in again."};
  }
  std::string join = "hint: the user must be in the group " + owner->group + " (sudo usermod -aG " +
                     owner->group + " $USER), and log in again";
  if (owner->group != kSerialGroup) {
    join += "; serial adapters belong to " + std::string(kSerialGroup);
  }
  return {"hint: " + *device + " belongs to the group " + owner->group + " (" + owner->mode +
              "); only its members may open it.",
          join + "."};
}

// The devices that do exist, by-id names first: the one to choose is among
// them, or the controller is not plugged in.
std::vector<std::string> MissingDeviceHints(const DriverError& error, AdviceSource& source) {
  const std::vector<DeviceListEntry> present = source.SerialDevicesPresent();
  const std::string port = PortNumberIn(error.Cause());
  const bool given = error.Cause().find(kGivenWithDevice) != std::string::npos;
  const std::string choose =
      given ? "give one of them with --device, or for good: kavrel config port " + port + " PATH."
            : "choose one with --device PATH, or for good: kavrel config port " + port + " PATH.";
  if (present.empty()) {
    return {
        "hint: no serial device is present here (none in /dev/serial/by-id, no ttyUSB, "
        "ttyACM or ttyS node): plug the controller in; dmesg says whether it was seen."};
  }
  std::vector<std::string> lines;
  if (error.Cause().find(kDefaultFor) != std::string::npos) {
    const std::optional<std::string> device = DeviceInCause(error.Cause());
    lines.push_back("hint: " + (device ? *device : std::string("the device")) +
                    " is only the default for COM Port " + port + ", and no such device is here.");
  }
  lines.push_back("hint: the serial devices present (by-id names first):");
  std::vector<std::string> builtIn;
  for (const DeviceListEntry& entry : present) {
    const std::string name = entry.path.substr(entry.path.find_last_of('/') + 1);
    if (name.starts_with("ttyS")) {
      builtIn.push_back(entry.path);
      continue;
    }
    const std::size_t target = entry.name.rfind(" (");
    lines.push_back("hint:   " + entry.path +
                    (target != std::string::npos ? entry.name.substr(target) : std::string()));
  }
  if (builtIn.size() > kBuiltInPortsListed) {
    lines.push_back("hint:   " + builtIn.front() + " to " + builtIn.back() +
                    " (built-in serial ports, most with nothing behind them)");
  } else {
    for (const std::string& path : builtIn) lines.push_back("hint:   " + path);
  }
  lines.push_back("hint: " + choose);
  return lines;
}

std::vector<std::string> SilentHints(const DriverError& error) {
  const std::optional<std::string> device = DeviceInCause(error.Cause());
  std::vector<std::string> lines;
  if (error.Cause().find(kDefaultFor) != std::string::npos) {
    const std::string port = PortNumberIn(error.Cause());
    lines.push_back("hint: " + (device ? *device : std::string("the device")) +
                    " is only the default for COM Port " + port +
                    " (a built-in serial port, on a Raspberry Pi its UART), not a device you "
                    "chose: " +
                    ChooseDevice(port));
  }
  lines.push_back("hint: the controller" + (device ? " on " + *device : std::string()) +
                  " did not answer: check that it is powered, that its cable is plugged in at "
                  "both ends and that it talks at 9600 baud.");
  lines.push_back("hint: ls -l /dev/serial/by-id lists the USB serial adapters present, by name.");
  return lines;
}

}  // namespace

std::optional<std::string> DeviceInCause(const std::string& cause) {
  std::size_t start = std::string::npos;
  if (cause.starts_with(kDevicePrefix)) {
    start = kDevicePrefix.size();
  } else if (const auto found = cause.rfind("(" + std::string(kDevicePrefix));
             found != std::string::npos) {
    start = found + 1 + kDevicePrefix.size();
  }
  if (start == std::string::npos) return std::nullopt;
  const std::size_t end = cause.find_first_of(",)", start);
  std::string device = cause.substr(start, end == std::string::npos ? end : end - start);
  if (device.empty()) return std::nullopt;
  return device;
}

bool IsPermissionDenied(const DriverError& error) {
  const std::string& description = error.Description();
  return error.Source() == errors::kSerialSource &&
         description.find(": " + SystemText(EACCES) + ".") != std::string::npos;
}

bool IsMissingDevice(const DriverError& error) {
  return error.Source() == errors::kSerialSource &&
         error.Description().find(": " + SystemText(ENOENT) + ".") != std::string::npos;
}

bool IsDisconnected(const DriverError& error) {
  return error.Source() == errors::kSerialSource &&
         error.Description().find(" was disconnected (") != std::string::npos;
}

std::optional<std::string> DefaultDeviceNote(const std::string& deviceContext) {
  const std::size_t at = deviceContext.find(kDefaultFor);
  if (at == std::string::npos) return std::nullopt;
  const std::string port = PortNumberIn(deviceContext.substr(at));
  const std::optional<std::string> device = DeviceInCause(deviceContext);
  return "note: COM Port " + port + " \u2192 " + (device ? *device : std::string("?")) +
         ", the default; " + ChooseDevice(port);
}

bool IsSilentController(const DriverError& error) {
  return error.Number() == errors::kNotLinked && error.Cause().starts_with(kNoReply);
}

std::vector<std::string> HintsFor(const DriverError& error, AdviceSource& source) {
  if (IsPermissionDenied(error)) return PermissionHints(error, source);
  if (IsMissingDevice(error)) return MissingDeviceHints(error, source);
  if (IsSilentController(error)) return SilentHints(error);
  return {};
}

std::string DeviceFromContext(const std::string& deviceContext) {
  std::string text = deviceContext.starts_with(kDevicePrefix)
                         ? deviceContext.substr(kDevicePrefix.size())
                         : deviceContext;
  const std::size_t comma = text.find(", ");
  if (comma == std::string::npos) return text;
  return text.substr(0, comma) + " (" + text.substr(comma + 2) + ")";
}

}  // namespace kavrel::cli
