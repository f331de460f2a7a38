// One Focuser for one command run, hosted on the platform's apartment. With
// --trace its serial port reports every frame on the error stream; its
// StoppingRules says when the port itself sends FQ. An error that escapes a timer
// tick halts the focuser at once (the failed poll's timer is still armed, and
// the next poll would wait out another timeout with the motor running) and is
// kept for the command to report. With a HaltChannelHolder, other processes
// can halt it while its port is open.
#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <ostream>

#include "cli/cli_host.h"
#include "cli/commands/halt_channel_holder.h"
#include "cli/global_options.h"
#include "cli/stopping_services.h"
#include "driver/hosted_focuser.h"
#include "platform/tracing_services.h"

namespace kavrel::cli {

class FocuserSession {
 public:
  FocuserSession(CliPlatform& platform, const GlobalOptions& options, std::ostream& traceStream,
                 StoppingRules stopping = {}, FocuserOptions focuserOptions = {},
                 HaltChannelHolder* remoteHalts = nullptr);
  // Destroys the Focuser on its apartment, which unlinks it.
  ~FocuserSession();
  FocuserSession(const FocuserSession&) = delete;
  FocuserSession& operator=(const FocuserSession&) = delete;

  // Runs `work(focuser)` on the apartment and hands back its result or
  // error. A person at the terminal waits as long as the work takes (a setup
  // form stays open for minutes); Ctrl-C ends the command.
  template <class Work>
  auto Run(Work work) {
    return m_Focuser->WaitUnbounded(std::move(work));
  }

  // The first error that escaped a timer tick since the last call.
  std::optional<DriverError> TakeTickError();

 private:
  Apartment& m_Apartment;
  std::unique_ptr<TracingServices> m_Tracing;
  std::unique_ptr<StoppingServices> m_Stopping;
  std::unique_ptr<HaltChannelServices> m_Channelled;
  HaltChannelHolder* m_RemoteHalts = nullptr;
  std::mutex m_TraceMutex;
  std::mutex m_ErrorMutex;
  std::optional<DriverError> m_TickError;
  std::optional<HostedFocuser> m_Focuser;
};

}  // namespace kavrel::cli
