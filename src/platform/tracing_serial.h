// A serial port decorator that reports every frame sent and every reply
// received, with the apartment's time, to a sink: the CLI's --trace, the
// demo's tour and the web timeline all read the wire through it.
#pragma once

#include <chrono>
#include <cstddef>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/forwarding_serial.h"

namespace kavrel {

struct WireEvent {
  enum class Direction { Sent, Received };
  std::chrono::microseconds time{0};
  Direction direction = Direction::Sent;
  std::string text;
  // Why the send or receive failed (a timeout, a vanished device); empty when
  // it did not. A failed link is read from these events.
  std::string failure;
};

class TracingSerial : public ForwardingSerial {
 public:
  using Sink = std::function<void(const WireEvent&)>;
  using Clock = std::function<std::chrono::microseconds()>;
  // Receives the timing remarks of the driver and of the port (Note, TakeNotes).
  using NoteSink = std::function<void(const std::string& remark)>;

  TracingSerial(std::unique_ptr<HelperSerial> inner, Clock clock, Sink sink,
                NoteSink noteSink = {});

  using ForwardingSerial::Connected;
  void Connected(bool connected) override;
  void Transmit(const std::string& text) override;
  std::string ReceiveTerminated(const std::string& terminator) override;
  void Note(const std::string& remark) override;
  std::vector<std::string> TakeNotes() override;

 private:
  void Report(WireEvent::Direction direction, std::string text, std::exception_ptr failure);

  Clock m_Clock;
  Sink m_Sink;
  NoteSink m_NoteSink;
};

// The last `capacity` wire events, safe to read from any thread.
class WireRecorder {
 public:
  explicit WireRecorder(size_t capacity = 2000) : m_Capacity(capacity) {}

  void Record(const WireEvent& event);
  std::vector<WireEvent> Events() const;
  // Events with a time at or after `since`.
  std::vector<WireEvent> EventsSince(std::chrono::microseconds since) const;

 private:
  size_t m_Capacity;
  mutable std::mutex m_Mutex;
  std::deque<WireEvent> m_Events;
};

}  // namespace kavrel
