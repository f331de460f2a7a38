#include "platform/testing/held_serial.h"

#include <utility>

#include "errors/errors.h"

namespace kavrel::testing {

namespace {

DriverError Disconnected() {
  return DriverError(errors::kSerialFailure, errors::kSerialSource,
                     "Serial port /dev/held was disconnected (hang-up).");
}

}  // namespace

HeldSerial::HeldSerial(ScriptedSerial::Responder responder) : m_Responder(std::move(responder)) {}

bool HeldSerial::Connected() const {
  std::lock_guard lock(m_Mutex);
  return m_Connected;
}

void HeldSerial::Connected(bool connected) {
  std::lock_guard lock(m_Mutex);
  if (connected && m_Gone) {
    throw DriverError(errors::kSerialFailure, errors::kSerialSource,
                      "Cannot open serial port /dev/held: No such file or directory.");
  }
  if (connected && !m_Connected) ++m_Opens;
  m_Connected = connected;
  m_Received.clear();
}

void HeldSerial::RequireUsable(const char* what) {
  if (m_Gone && m_Connected) {
    // As the POSIX port does: the vanished device closes the port.
    m_Connected = false;
    throw Disconnected();
  }
  if (!m_Connected) {
    throw DriverError(errors::kSerialFailure, errors::kSerialSource,
                      std::string("Cannot ") + what + ": Serial port /dev/held is not open.");
  }
}

void HeldSerial::ClearBuffers() {
  std::lock_guard lock(m_Mutex);
  m_Received.clear();
  if (m_Gone && m_Connected) RequireUsable("clear");
}

void HeldSerial::Transmit(const std::string& text) {
  std::lock_guard lock(m_Mutex);
  RequireUsable("send");
  m_Frames.push_back(text);
  if (m_Silent) {
    m_Unanswered.push_back(text);
  } else if (m_Responder) {
    m_Received += m_Responder(text);
  }
}

std::string HeldSerial::ReceiveTerminated(const std::string& terminator) {
  std::unique_lock lock(m_Mutex);
  RequireUsable("receive");
  const auto interrupted = [] {
    return DriverError(errors::kInterrupted, errors::kSerialSource,
                       "The wait for a reply from serial port /dev/held was interrupted.");
  };
  if (m_Interrupted) throw interrupted();
  if (m_Silent) {
    ++m_Blocked;
    m_Changed.notify_all();
    const unsigned expiries = m_Expiries;
    const unsigned lateAnswers = m_LateAnswers;
    m_Changed.wait(lock, [&] {
      return m_Expiries != expiries || m_LateAnswers != lateAnswers || m_Gone || m_Interrupted;
    });
    --m_Blocked;
    m_Changed.notify_all();
    if (m_Gone) RequireUsable("receive");
    if (m_Interrupted) throw interrupted();
    if (m_LateAnswers == lateAnswers) {
      throw DriverError(errors::kSerialTimeout, errors::kSerialSource,
                        "No reply from serial port /dev/held within 10 seconds.");
    }
  }
  const size_t end = m_Received.find(terminator);
  if (end == std::string::npos) {
    throw DriverError(errors::kSerialTimeout, errors::kSerialSource,
                      "No reply from serial port /dev/held within 10 seconds.");
  }
  std::string reply = m_Received.substr(0, end + terminator.size());
  m_Received.erase(0, end + terminator.size());
  return reply;
}

void HeldSerial::Silence(bool silent) {
  std::lock_guard lock(m_Mutex);
  m_Silent = silent;
}

void HeldSerial::AnswerLate() {
  {
    std::lock_guard lock(m_Mutex);
    m_Silent = false;
    for (const std::string& frame : std::exchange(m_Unanswered, {})) {
      if (m_Responder) m_Received += m_Responder(frame);
    }
    ++m_LateAnswers;
  }
  m_Changed.notify_all();
}

void HeldSerial::ExpireReceives() {
  {
    std::lock_guard lock(m_Mutex);
    ++m_Expiries;
  }
  m_Changed.notify_all();
}

void HeldSerial::Interrupt() {
  {
    std::lock_guard lock(m_Mutex);
    m_Interrupted = true;
  }
  m_Changed.notify_all();
}

void HeldSerial::AwaitBlockedReceives(size_t count) {
  std::unique_lock lock(m_Mutex);
  m_Changed.wait(lock, [&] { return m_Blocked >= count; });
}

void HeldSerial::Vanish(bool gone) {
  {
    std::lock_guard lock(m_Mutex);
    m_Gone = gone;
  }
  m_Changed.notify_all();
}

std::vector<std::string> HeldSerial::Frames() const {
  std::lock_guard lock(m_Mutex);
  return m_Frames;
}

int HeldSerial::Opens() const {
  std::lock_guard lock(m_Mutex);
  return m_Opens;
}

}  // namespace kavrel::testing
