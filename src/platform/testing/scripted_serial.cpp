#include "platform/testing/scripted_serial.h"

#include "errors/errors.h"

namespace kavrel::testing {

DriverError InjectedSerialFailure(const std::string& what) {
  return DriverError(errors::kSerialFailure, errors::kSerialSource,
                     "Injected serial failure: " + what);
}

ScriptedSerial::Responder ReplyTable(std::map<std::string, std::string> replies) {
  return [replies = std::move(replies)](const std::string& frame) {
    const auto found = replies.find(frame);
    return found == replies.end() ? std::string() : found->second;
  };
}

ScriptedSerial::ScriptedSerial(Responder responder, Clock clock)
    : m_Responder(std::move(responder)), m_Clock(std::move(clock)) {}

void ScriptedSerial::Record(SerialOperation operation, std::string text) {
  m_Events->push_back(
      {operation, std::move(text), m_Clock ? m_Clock() : std::chrono::microseconds(0)});
}

void ScriptedSerial::Fail(SerialOperation operation, DriverError error, bool always) {
  m_Failures.insert_or_assign(operation, Failure{std::move(error), always});
}

void ScriptedSerial::MaybeFail(SerialOperation operation) {
  const auto found = m_Failures.find(operation);
  if (found == m_Failures.end()) return;
  const DriverError error = found->second.error;
  if (!found->second.always) m_Failures.erase(found);
  throw error;
}

void ScriptedSerial::RequireOpen(const char* what) {
  if (m_Gone && m_Connected) {
    m_Connected = false;
    m_ReceiveBuffer.clear();
    throw DriverError(errors::kSerialFailure, errors::kSerialSource,
                      "Serial port /dev/scripted was disconnected (hang-up).");
  }
  if (!m_Connected) {
    throw DriverError(errors::kSerialFailure, errors::kSerialSource,
                      std::string("Cannot ") + what + ": the serial port is not open.");
  }
}

void ScriptedSerial::Connected(bool connected) {
  Record(connected ? SerialOperation::Open : SerialOperation::Close);
  MaybeFail(connected ? SerialOperation::Open : SerialOperation::Close);
  if (connected && m_Gone) {
    throw DriverError(errors::kSerialFailure, errors::kSerialSource,
                      "Cannot open serial port /dev/scripted: No such file or directory.");
  }
  m_Connected = connected;
  if (!connected) m_ReceiveBuffer.clear();
}

void ScriptedSerial::Port(int16_t portNumber) {
  Record(SerialOperation::Port, std::to_string(portNumber));
  MaybeFail(SerialOperation::Port);
  m_Port = portNumber;
}

void ScriptedSerial::Speed(int32_t bitsPerSecond) {
  Record(SerialOperation::Speed, std::to_string(bitsPerSecond));
  MaybeFail(SerialOperation::Speed);
  m_Speed = bitsPerSecond;
}

void ScriptedSerial::ReceiveTimeout(int32_t seconds) {
  Record(SerialOperation::ReceiveTimeout, std::to_string(seconds));
  MaybeFail(SerialOperation::ReceiveTimeout);
  m_ReceiveTimeout = seconds;
}

void ScriptedSerial::ClearBuffers() {
  Record(SerialOperation::Clear);
  MaybeFail(SerialOperation::Clear);
  RequireOpen("clear the buffers");
  m_ReceiveBuffer.clear();
}

void ScriptedSerial::Transmit(const std::string& text) {
  Record(SerialOperation::Transmit, text);
  MaybeFail(SerialOperation::Transmit);
  RequireOpen("transmit");
  if (m_Responder) m_ReceiveBuffer += m_Responder(text);
}

std::string ScriptedSerial::ReceiveTerminated(const std::string& terminator) {
  MaybeFail(SerialOperation::Receive);
  RequireOpen("receive");
  const size_t end = m_ReceiveBuffer.find(terminator);
  if (end == std::string::npos) {
    Record(SerialOperation::Receive);
    throw DriverError(errors::kSerialTimeout, errors::kSerialSource,
                      "Timed out waiting for \"" + terminator + "\" from the controller.");
  }
  std::string reply = m_ReceiveBuffer.substr(0, end + terminator.size());
  m_ReceiveBuffer.erase(0, end + terminator.size());
  Record(SerialOperation::Receive, reply);
  return reply;
}

std::vector<std::string> ScriptedSerial::Frames() const {
  std::vector<std::string> frames;
  for (const SerialEvent& event : *m_Events) {
    if (event.operation == SerialOperation::Transmit) frames.push_back(event.text);
  }
  return frames;
}

}  // namespace kavrel::testing
