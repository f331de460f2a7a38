#include "cli/commands/focuser_session.h"

#include "cli/wire_format.h"

namespace kavrel::cli {

FocuserSession::FocuserSession(CliPlatform& platform, const GlobalOptions& options,
                               std::ostream& traceStream, StoppingRules stopping)
    : m_Apartment(platform.Services().GetApartment()) {
  PlatformServices* services = &platform.Services();
  if (options.trace) {
    const auto start = m_Apartment.Now();
    m_Tracing = std::make_unique<TracingServices>(
        platform.Services(), [this, start, &traceStream](const WireEvent& event) {
          std::lock_guard lock(m_TraceMutex);
          traceStream << "trace " << FormatWireEvent(event, start) << "\n" << std::flush;
        });
    services = m_Tracing.get();
    if (const std::string note = platform.SchedulingNote(); !note.empty()) {
      traceStream << "trace " << note << "\n" << std::flush;
    }
  }
  // Outside the tracing, so that the stopping port's own frames are traced too.
  m_Stopping = std::make_unique<StoppingServices>(*services, stopping);
  m_Focuser.emplace(*m_Stopping);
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
