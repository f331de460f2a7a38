#include "platform/testing/paced_model_serial.h"

#include <algorithm>

#include "errors/driver_error.h"
#include "errors/errors.h"

namespace kavrel::testing {

using std::chrono::microseconds;

PacedModelSerial::PacedModelSerial(ControllerModel& model, VirtualApartment& apartment,
                                   int32_t lineBaud, DrainBehaviour drain)
    : m_Model(model),
      m_Apartment(apartment),
      m_ToController(lineBaud),
      m_FromController(lineBaud),
      m_ByteTime(lineBaud > 0 ? std::chrono::nanoseconds(10LL * 1'000'000'000 / lineBaud)
                              : std::chrono::nanoseconds(0)),
      m_Drain(drain) {}

std::optional<microseconds> PacedModelSerial::NextEvent() const {
  std::optional<microseconds> next;
  for (const auto& due :
       {m_ToController.NextDue(), m_Model.NextReplyTime(), m_FromController.NextDue()}) {
    if (due && (!next || *due < *next)) next = due;
  }
  return next;
}

void PacedModelSerial::Exchange(microseconds until) {
  while (const auto next = NextEvent()) {
    if (*next > until) break;
    const auto due = m_ToController.NextDue();
    if (due && *due == *next) m_Model.Receive(m_ToController.TakeDue(*next), *next);
    m_FromController.Queue(m_Model.TakeReplies(*next), *next);
    m_Received += m_FromController.TakeDue(*next);
  }
  m_Model.AdvanceTo(until);
}

void PacedModelSerial::ElapseUntil(microseconds time) {
  const microseconds now = m_Apartment.Now();
  if (time > now) m_Apartment.Elapse(time - now);
  Exchange(m_Apartment.Now());
}

void PacedModelSerial::ClearBuffers() {
  Exchange(m_Apartment.Now());
  m_Received.clear();
}

void PacedModelSerial::Transmit(const std::string& text) {
  if (!m_Connected) {
    throw DriverError(errors::kSerialFailure, errors::kSerialSource, "The port is not open.");
  }
  Exchange(m_Apartment.Now());
  m_ToController.Queue(text, m_Apartment.Now());
}

void PacedModelSerial::Drain() {
  if (m_Drain == DrainBehaviour::kReturnsAtOnce) return;
  if (const auto last = m_ToController.LastDue()) ElapseUntil(*last);
}

std::string PacedModelSerial::ReceiveTerminated(const std::string& terminator) {
  const microseconds deadline = m_Apartment.Now() + std::chrono::seconds(m_ReceiveTimeout);
  Exchange(m_Apartment.Now());
  std::size_t end = m_Received.find(terminator);
  while (end == std::string::npos) {
    const auto next = NextEvent();
    if (!next || *next > deadline) {
      ElapseUntil(deadline);
      throw DriverError(errors::kSerialTimeout, errors::kSerialSource,
                        "No reply from the paced controller.");
    }
    ElapseUntil(*next);
    end = m_Received.find(terminator);
  }
  std::string reply = m_Received.substr(0, end + terminator.size());
  m_Received.erase(0, end + terminator.size());
  return reply;
}

}  // namespace kavrel::testing
