#include "fake_controller_serial.h"

#include <cstdio>
#include <cstdlib>

#include "errors/driver_error.h"
#include "errors/errors.h"

namespace kavrel::e2e {

namespace {

std::string Hex(int32_t value, int digits) {
  char text[16];
  std::snprintf(text, sizeof text, "%0*X", digits, static_cast<unsigned>(value));
  return text;
}

}  // namespace

void FakeControllerSerial::Transmit(const std::string& text) {
  if (!m_Connected) {
    throw DriverError(errors::kSerialFailure, errors::kSerialSource, "The test port is closed.");
  }
  // ":" + command + "#"
  if (text.size() >= 4 && text.front() == ':' && text.back() == '#') {
    Answer(text.substr(1, text.size() - 2));
  }
}

void FakeControllerSerial::Answer(const std::string& command) {
  const std::string letters = command.substr(0, 2);
  if (letters == "GM") {
    m_Pending += "01#";
  } else if (letters == "GP") {
    m_Pending += Hex(m_Position, 4) + "#";
  } else if (letters == "GD") {
    m_Pending += "05#";
  } else if (letters == "GR") {
    m_Pending += "L#";
  } else if (letters == "GI") {
    if (m_PollsLeft > 0 && --m_PollsLeft == 0) m_Position = m_Target;
    m_Pending += m_PollsLeft > 0 ? "01#" : "00#";
  } else if (letters == "SN") {
    m_Target = static_cast<int32_t>(std::strtoul(command.substr(2).c_str(), nullptr, 16));
  } else if (letters == "SP") {
    m_Position = static_cast<int32_t>(std::strtoul(command.substr(2).c_str(), nullptr, 16));
  } else if (letters == "FG" || letters == "FN") {
    if (m_Target != m_Position) m_PollsLeft = m_PollsPerMove;
  } else if (letters == "FQ") {
    // Halted halfway.
    if (m_PollsLeft > 0) m_Position = (m_Position + m_Target) / 2;
    m_PollsLeft = 0;
  }
}

std::string FakeControllerSerial::ReceiveTerminated(const std::string& terminator) {
  const size_t end = m_Pending.find(terminator);
  if (end == std::string::npos) {
    throw DriverError(errors::kSerialTimeout, errors::kSerialSource,
                      "Timed out waiting for \"" + terminator + "\" from the test controller.");
  }
  std::string reply = m_Pending.substr(0, end + terminator.size());
  m_Pending.erase(0, end + terminator.size());
  return reply;
}

}  // namespace kavrel::e2e
