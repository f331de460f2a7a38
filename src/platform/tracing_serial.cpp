#include "platform/tracing_serial.h"

#include "errors/driver_error.h"

namespace kavrel {

TracingSerial::TracingSerial(std::unique_ptr<HelperSerial> inner, Clock clock, Sink sink,
                             NoteSink noteSink)
    : ForwardingSerial(std::move(inner)),
      m_Clock(std::move(clock)),
      m_Sink(std::move(sink)),
      m_NoteSink(std::move(noteSink)) {}

void TracingSerial::Connected(bool connected) {
  Inner().Connected(connected);
  // What the port set up as it opened is told once, right after.
  if (connected && m_NoteSink) {
    for (const std::string& remark : Inner().TakeNotes()) m_NoteSink(remark);
  }
}

void TracingSerial::Note(const std::string& remark) {
  if (m_NoteSink) m_NoteSink(remark);
  Inner().Note(remark);
}

std::vector<std::string> TracingSerial::TakeNotes() {
  if (m_NoteSink) return {};  // told already
  return Inner().TakeNotes();
}

void TracingSerial::Transmit(const std::string& text) {
  try {
    Inner().Transmit(text);
  } catch (...) {
    Report(WireEvent::Direction::Sent, text, std::current_exception());
    throw;
  }
  if (m_Sink) m_Sink({m_Clock(), WireEvent::Direction::Sent, text, {}});
}

std::string TracingSerial::ReceiveTerminated(const std::string& terminator) {
  std::string reply;
  try {
    reply = Inner().ReceiveTerminated(terminator);
  } catch (...) {
    Report(WireEvent::Direction::Received, {}, std::current_exception());
    throw;
  }
  if (m_Sink) m_Sink({m_Clock(), WireEvent::Direction::Received, reply, {}});
  return reply;
}

void TracingSerial::Report(WireEvent::Direction direction, std::string text,
                           std::exception_ptr failure) {
  if (m_Sink) {
    m_Sink({m_Clock(), direction, std::move(text), ToDriverError(failure).Description()});
  }
}

void WireRecorder::Record(const WireEvent& event) {
  std::lock_guard lock(m_Mutex);
  m_Events.push_back(event);
  while (m_Events.size() > m_Capacity) m_Events.pop_front();
}

std::vector<WireEvent> WireRecorder::Events() const {
  std::lock_guard lock(m_Mutex);
  return {m_Events.begin(), m_Events.end()};
}

std::vector<WireEvent> WireRecorder::EventsSince(std::chrono::microseconds since) const {
  std::lock_guard lock(m_Mutex);
  std::vector<WireEvent> events;
  for (const WireEvent& event : m_Events) {
    if (event.time >= since) events.push_back(event);
  }
  return events;
}

}  // namespace kavrel
