// What the command line adds to a failure so that a newcomer knows what to
// do next: "note:" lines for what the command has already done about it (FQ
// sent), "hint:" lines for what to try. They follow the error and its cause
// and never change them: the description, source and number stay the
// driver's, as every front end shows them. Only the CLI prints advice.
#pragma once

#include <exception>
#include <optional>
#include <string>
#include <vector>

#include "errors/driver_error.h"
#include "platform/serial_device_choices.h"

namespace kavrel::cli {

// A failure with lines of the command's own, printed before the general hints.
class AdvisedError : public std::exception {
 public:
  AdvisedError(DriverError error, std::vector<std::string> lines)
      : m_Error(std::move(error)), m_Lines(std::move(lines)) {}
  const DriverError& Error() const noexcept { return m_Error; }
  const std::vector<std::string>& Lines() const noexcept { return m_Lines; }
  const char* what() const noexcept override { return m_Error.what(); }

 private:
  DriverError m_Error;
  std::vector<std::string> m_Lines;
};

// Who may open a device, as the system reports it.
struct DeviceOwner {
  std::string user;   // the owner's name, or its number when it has none
  std::string group;  // the group's name, or its number when it has none
  std::string mode;   // "crw-rw----"
};

// What the host can look up on this system for the advice.
class AdviceSource {
 public:
  virtual ~AdviceSource() = default;
  virtual std::optional<DeviceOwner> OwnerOf(const std::string& devicePath) = 0;
  // The serial devices present: /dev/serial/by-id names first, then the
  // ttyUSB, ttyACM and ttyS nodes.
  virtual std::vector<DeviceListEntry> SerialDevicesPresent() = 0;
};

// Where the package keeps its example udev rule.
inline constexpr const char* kUdevRuleExample =
    "/usr/share/doc/kavrel/examples/60-kavrel.rules.example";

// The device a cause names ("device /dev/ttyUSB0, given with --device", or
// the same in parentheses after a serial failure).
std::optional<std::string> DeviceInCause(const std::string& cause);

// The serial port's open failed with the system's "permission denied".
bool IsPermissionDenied(const DriverError& error);
// The link failed because the controller sent no reply in time.
bool IsSilentController(const DriverError& error);

// The serial port's open failed because no device has that name.
bool IsMissingDevice(const DriverError& error);
// A serial port that went away while it was in use (a controller unplugged).
bool IsDisconnected(const DriverError& error);

// Said as soon as the port is open when the device is only the fallback of
// a COM port number ("/dev/ttyS0", a built-in port, a Pi's UART): which
// device, why, and how to choose another. Nothing for a device chosen.
std::optional<std::string> DefaultDeviceNote(const std::string& deviceContext);

// "hint: ..." lines for failures a user can act on; none for the others.
std::vector<std::string> HintsFor(const DriverError& error, AdviceSource& source);

// "/dev/pts/3 (given with --device)" from a serial port's device context.
std::string DeviceFromContext(const std::string& deviceContext);

}  // namespace kavrel::cli
