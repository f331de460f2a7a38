// The command line on the test doubles: the virtual apartment (Pause moves
// its clock), the in-memory profile store, a scripted serial port whose wire
// log outlives the Focuser, the stop signals (a test requests the stop), and the console
// captured in strings.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "cli/cli_host.h"
#include "cli/command_line.h"
#include "cli/console.h"
#include "platform/testing/scripted_serial.h"
#include "platform/testing/test_services.h"
#include "serving_apartment.h"
#include "simulator/controller_model.h"

namespace kavrel::cli::testing {

// The process's one instance of the stop signals, for every test host.
StopSignals& ProcessStopSignals();

class CliTestHost : public CliHost {
 public:
  CliTestHost();
  std::unique_ptr<CliPlatform> OpenPlatform(const GlobalOptions& options) override;
  // A server's focuser: on `simulate`, a ControllerModel on the virtual clock
  // (kept in `model`), else the scripted serial port as OpenPlatform gives.
  // Its apartment takes work from the server's threads (ServingApartment).
  std::unique_ptr<CliPlatform> OpenServedPlatform(const GlobalOptions& options,
                                                  const std::string& focuserName,
                                                  const ServedPlatformOptions& served) override;

  // Runs one command line and returns its exit status.
  int Run(const std::vector<std::string>& arguments);
  // The frames the driver sent, across every serial port of the run.
  std::vector<std::string> Frames() const;
  // True when the last serial operation of the run closed the port.
  bool SerialClosedLast() const;

  kavrel::testing::TestServices services;
  // The process's one instance, shared by every host; a test asks for a
  // stop with Request.
  StopSignals& stopSignals;
  // The controller's answers to the frames (":GM#" -> "01#").
  std::map<std::string, std::string> replies;
  // What the serial port says it opened ("device /dev/ttyS0, the default
  // for COM Port 1"); empty: nothing, as a scripted port says.
  std::string deviceContext;
  // Called with each new serial port, after the replies are in place.
  std::function<void(kavrel::testing::ScriptedSerial&)> arrangeSerial;
  // Called after every Pause with the number of pauses so far.
  std::function<void(int pauses)> onPause;
  // The halt channel a command's platform opens; none when unset.
  std::function<std::unique_ptr<HaltChannel>(HaltChannel::Handler)> openHaltChannel;
  int pauses = 0;
  // Run also knows the servers' commands (serve, indi).
  bool servers = false;
  // The simulated controller of the last served platform opened.
  std::unique_ptr<ControllerModel> model;
  // Set when the server interrupts its focuser's receives; from then on a
  // wait for the simulated controller's reply ends at once.
  bool receivesInterrupted = false;
  // A server's wait for its stop, on the apartment's thread: called at every
  // turn, when the work the server's threads posted has been taken in and
  // before it runs. The turn that asks for a stop (stopSignals.Request) is
  // the last.
  std::function<void(ServingApartment& apartment)> whileServing;
  std::map<int16_t, std::string> ports;
  std::optional<GlobalOptions> lastOptions;
  std::ostringstream out;
  std::ostringstream err;
  bool outIsTerminal = false;

 private:
  std::vector<std::shared_ptr<std::vector<kavrel::testing::SerialEvent>>> m_SerialLogs;
};

}  // namespace kavrel::cli::testing
