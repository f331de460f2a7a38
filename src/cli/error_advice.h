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

#include "cli/global_options.h"
#include "driver/driver_error.h"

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
  std::string group;  // the group's name, or its number when it has none
  std::string mode;   // "crw-rw----"
};

// What the host can look up about a device for the advice.
class AdviceSource {
 public:
  virtual ~AdviceSource() = default;
  virtual std::optional<DeviceOwner> OwnerOf(const std::string& devicePath) = 0;
};

// The device a cause names ("device /dev/ttyUSB0, given with --device", or
// the same in parentheses after a serial failure).
std::optional<std::string> DeviceInCause(const std::string& cause);

// The serial port's open failed with the system's "permission denied".
bool IsPermissionDenied(const DriverError& error);
// The link failed because the controller sent no reply in time.
bool IsSilentController(const DriverError& error);

// "hint: ..." lines for failures a user can act on; none for the others.
std::vector<std::string> HintsFor(const DriverError& error, AdviceSource& source);

// The description as this run used it: with --device given, the port
// failure's "COM Port = N " names a port that was not used, so it goes.
std::string DescriptionAsUsed(const DriverError& error, const GlobalOptions& options);

// "/dev/pts/3 (given with --device)" from a serial port's device context.
std::string DeviceFromContext(const std::string& deviceContext);

}  // namespace kavrel::cli
