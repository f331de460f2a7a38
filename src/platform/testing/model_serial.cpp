#include "platform/testing/model_serial.h"

#include <utility>

#include "errors/driver_error.h"
#include "errors/errors.h"

namespace kavrel::testing {

ModelSerial::ModelSerial(ControllerModel& model, Clock clock)
    : m_Model(model), m_Clock(std::move(clock)) {}

void ModelSerial::Record(SerialOperation operation, std::string text) {
  m_Events.push_back({operation, std::move(text), m_Clock()});
}

void ModelSerial::RequireOpen(const char* what) const {
  if (!m_Connected) {
    throw DriverError(errors::kSerialFailure, errors::kSerialSource,
                      std::string("Cannot ") + what + " on COM" + std::to_string(m_Port) +
                          ": the serial port is not open.");
  }
}

void ModelSerial::Collect(std::chrono::microseconds now) {
  std::string arrived = m_Model.TakeReplies(now);
  if (!m_Unplugged) m_ReceiveBuffer += arrived;
}

void ModelSerial::Connected(bool connected) {
  Record(connected ? SerialOperation::Open : SerialOperation::Close);
  if (connected == m_Connected) return;
  // Whatever the controller sent while the port was closed is lost.
  m_Model.TakeReplies(m_Clock());
  m_ReceiveBuffer.clear();
  m_Connected = connected;
}

void ModelSerial::Port(int16_t portNumber) {
  Record(SerialOperation::Port, std::to_string(portNumber));
  m_Port = portNumber;
}

void ModelSerial::Speed(int32_t bitsPerSecond) {
  Record(SerialOperation::Speed, std::to_string(bitsPerSecond));
  m_Speed = bitsPerSecond;
}

void ModelSerial::ReceiveTimeout(int32_t seconds) {
  Record(SerialOperation::ReceiveTimeout, std::to_string(seconds));
  m_ReceiveTimeout = seconds;
}

void ModelSerial::ClearBuffers() {
  Record(SerialOperation::Clear);
  RequireOpen("clear the buffers");
  Collect(m_Clock());
  m_ReceiveBuffer.clear();
}

void ModelSerial::Transmit(const std::string& text) {
  Record(SerialOperation::Transmit, text);
  RequireOpen("transmit");
  const std::chrono::microseconds now = m_Clock();
  if (!m_Unplugged) m_Model.Receive(text, now);
  Collect(now);
}

std::string ModelSerial::ReceiveTerminated(const std::string& terminator) {
  RequireOpen("receive");
  const std::chrono::microseconds now = m_Clock();
  Collect(now);
  const std::chrono::microseconds deadline = now + std::chrono::seconds(m_ReceiveTimeout);
  std::size_t end = m_ReceiveBuffer.find(terminator);
  // Replies still on their way arrive while the port waits, up to the deadline.
  while (end == std::string::npos && !m_Unplugged) {
    const std::optional<std::chrono::microseconds> next = m_Model.NextReplyTime();
    if (!next || *next > deadline) break;
    Collect(*next);
    end = m_ReceiveBuffer.find(terminator);
  }
  if (end == std::string::npos || terminator.empty()) {
    Record(SerialOperation::Receive);
    throw DriverError(errors::kSerialTimeout, errors::kSerialSource,
                      "Timed out after " + std::to_string(m_ReceiveTimeout) + " s waiting for \"" +
                          terminator + "\" from the simulated controller on COM" +
                          std::to_string(m_Port) + ".");
  }
  std::string reply = m_ReceiveBuffer.substr(0, end + terminator.size());
  m_ReceiveBuffer.erase(0, end + terminator.size());
  Record(SerialOperation::Receive, reply);
  return reply;
}

std::vector<std::string> ModelSerial::Frames() const {
  std::vector<std::string> frames;
  for (const SerialEvent& event : m_Events) {
    if (event.operation == SerialOperation::Transmit) frames.push_back(event.text);
  }
  return frames;
}

std::vector<SerialEvent> ModelSerial::Transmissions() const {
  std::vector<SerialEvent> transmissions;
  for (const SerialEvent& event : m_Events) {
    if (event.operation == SerialOperation::Transmit) transmissions.push_back(event);
  }
  return transmissions;
}

}  // namespace kavrel::testing
