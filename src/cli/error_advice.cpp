#include "cli/error_advice.h"

#include <cerrno>
#include <system_error>

#include "driver/errors.h"

namespace kavrel::cli {
namespace {

constexpr std::string_view kDevicePrefix = "device ";
constexpr std::string_view kGivenWithDevice = "given with --device";
constexpr std::string_view kPortPrefix = "COM Port = ";
constexpr std::string_view kNoReply = "No reply from serial port ";
constexpr const char* kSerialGroup = "dialout";

std::string SystemText(int errorNumber) { return std::generic_category().message(errorNumber); }

std::string JoinSerialGroup() {
  return "hint: the user must be in the group " + std::string(kSerialGroup) +
         ", which serial adapters belong to (sudo usermod -aG " + kSerialGroup +
         " $USER), and log in again.";
}

// Joining the device's group helps only where the group may read and write
// (and never suggest joining root's group).
std::vector<std::string> PermissionHints(const DriverError& error, AdviceSource& source) {
  const std::optional<std::string> device = DeviceInCause(error.Cause());
  const std::optional<DeviceOwner> owner = device ? source.OwnerOf(*device) : std::nullopt;
  if (!owner) return {JoinSerialGroup()};
  const bool groupReadsAndWrites = owner->mode.size() == 10 && owner->mode.substr(4, 2) == "rw";
  if (!groupReadsAndWrites || owner->group == "root") {
    return {"hint: " + *device + " (" + owner->mode + ", group " + owner->group +
                ") cannot be opened through its group.",
            JoinSerialGroup()};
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

std::vector<std::string> SilentHints(const DriverError& error) {
  const std::optional<std::string> device = DeviceInCause(error.Cause());
  return {"hint: the controller" + (device ? " on " + *device : std::string()) +
              " did not answer: check that it is powered, that its cable is plugged in at both "
              "ends and that it talks at 9600 baud.",
          "hint: ls -l /dev/serial/by-id lists the USB serial adapters present, by name."};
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

bool IsSilentController(const DriverError& error) {
  return error.Number() == errors::kNotLinked && error.Cause().starts_with(kNoReply);
}

std::vector<std::string> HintsFor(const DriverError& error, AdviceSource& source) {
  if (IsPermissionDenied(error)) return PermissionHints(error, source);
  if (IsSilentController(error)) return SilentHints(error);
  return {};
}

std::string DescriptionAsUsed(const DriverError& error, const GlobalOptions& options) {
  const std::string& description = error.Description();
  // Only where the device was opened: a port text that does not convert
  // fails the link before any device, and is then what is wrong.
  if (!options.devicePath || !description.starts_with(kPortPrefix) ||
      error.Cause().find(kGivenWithDevice) == std::string::npos) {
    return description;
  }
  const std::size_t blank = description.find(' ', kPortPrefix.size());
  return blank == std::string::npos ? description : description.substr(blank + 1);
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
