#include "platform/apartment.h"

#include "errors/errors.h"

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

void OwnerThreadApartment::Join() {
  throw DriverError(errors::kUnexpected, errors::kComponentSource,
                    "This apartment runs on its owner's thread and ends only with it; it cannot "
                    "be joined.");
}

}  // namespace kavrel
