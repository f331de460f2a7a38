#include "platform/apartment.h"

namespace kavrel {

void Apartment::SetErrorSink(ErrorSink sink) {
  std::lock_guard lock(m_SinkMutex);
  m_ErrorSink = std::move(sink);
}

void Apartment::ReportError(const DriverError& error) {
  ErrorSink sink;
  {
    std::lock_guard lock(m_SinkMutex);
    sink = m_ErrorSink;
  }
  if (sink) sink(error);
}

}  // namespace kavrel
