#include "cli/tracing_services.h"

namespace kavrel::cli {

std::unique_ptr<HelperSerial> TracingServices::CreateSerial() {
  Apartment& apartment = m_Inner.GetApartment();
  return std::make_unique<TracingSerial>(
      m_Inner.CreateSerial(), [&apartment] { return apartment.Now(); }, m_Sink);
}

}  // namespace kavrel::cli
