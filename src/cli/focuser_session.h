// One Focuser for one command run, hosted on the platform's apartment. With
// --trace its serial port reports every frame on the error stream. Errors
// that escape a timer tick are kept for the command to report.
#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <ostream>

#include "cli/cli_host.h"
#include "cli/global_options.h"
#include "driver/hosted_focuser.h"
#include "platform/tracing_services.h"

namespace kavrel::cli {

class FocuserSession {
 public:
  FocuserSession(CliPlatform& platform, const GlobalOptions& options, std::ostream& traceStream);
  // Destroys the Focuser on its apartment, which unlinks it.
  ~FocuserSession();
  FocuserSession(const FocuserSession&) = delete;
  FocuserSession& operator=(const FocuserSession&) = delete;

  // Runs `work(focuser)` on the apartment and hands back its result or error.
  template <class Work>
  auto Run(Work&& work) {
    return m_Focuser->Run(std::forward<Work>(work));
  }

  // The first error that escaped a timer tick since the last call.
  std::optional<DriverError> TakeTickError();

 private:
  Apartment& m_Apartment;
  std::unique_ptr<TracingServices> m_Tracing;
  std::mutex m_TraceMutex;
  std::mutex m_ErrorMutex;
  std::optional<DriverError> m_TickError;
  std::optional<HostedFocuser> m_Focuser;
};

}  // namespace kavrel::cli
