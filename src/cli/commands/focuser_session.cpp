#include "cli/commands/focuser_session.h"

#include "cli/wire_format.h"

namespace kavrel::cli {

FocuserSession::FocuserSession(CliPlatform& platform, const GlobalOptions& options,
                               std::ostream& traceStream, StoppingRules stopping,
                               FocuserOptions focuserOptions, HaltChannelHolder* remoteHalts)
    : m_Apartment(platform.Services().GetApartment()), m_RemoteHalts(remoteHalts) {
  PlatformServices* services = &platform.Services();
  if (options.trace) {
    const auto start = m_Apartment.Now();
    m_Tracing = std::make_unique<TracingServices>(
        platform.Services(),
        [this, start, &traceStream](const WireEvent& event) {
          std::lock_guard lock(m_TraceMutex);
          traceStream << "trace " << FormatWireEvent(event, start) << "\n" << std::flush;
        },
        [this, &traceStream](const std::string& remark) {
          std::lock_guard lock(m_TraceMutex);
          traceStream << "trace note: " << remark << "\n" << std::flush;
        });
    services = m_Tracing.get();
    if (const std::string note = platform.SchedulingNote(); !note.empty()) {
      traceStream << "trace " << note << "\n" << std::flush;
    }
  }
  // Outside the tracing, so that the stopping port's own frames are traced too.
  m_Stopping = std::make_unique<StoppingServices>(*services, stopping);
  PlatformServices* hosting = m_Stopping.get();
  if (m_RemoteHalts) {
    m_Channelled = std::make_unique<HaltChannelServices>(*m_Stopping, *m_RemoteHalts);
    hosting = m_Channelled.get();
  }
  m_Focuser.emplace(*hosting, std::move(focuserOptions));
  if (m_RemoteHalts) m_RemoteHalts->Attach(*m_Focuser);
  // Only once the session stands: a failed creation leaves no sink behind.
  // The sink runs on the apartment, right after the tick that failed.
  m_Apartment.SetErrorSink([this](const DriverError& error) {
    {
      std::lock_guard lock(m_ErrorMutex);
      if (m_TickError) return;
      m_TickError = error;
    }
    try {
      if (m_Focuser) m_Focuser->Object().Halt();
    } catch (...) {
      // The port failed as well; the tick's error says what happened first.
    }
  });
}

FocuserSession::~FocuserSession() {
  if (m_RemoteHalts) m_RemoteHalts->Detach();
  m_Focuser.reset();
  m_Apartment.SetErrorSink({});
}

std::optional<DriverError> FocuserSession::TakeTickError() {
  std::lock_guard lock(m_ErrorMutex);
  std::optional<DriverError> error = std::move(m_TickError);
  m_TickError.reset();
  return error;
}

}  // namespace kavrel::cli
