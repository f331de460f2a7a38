// A serial port for tests. It records every operation (with the apartment's
// time when given a clock), answers each transmitted frame through a
// responder (a script or a controller model), keeps unread answers in its
// receive buffer as a real port does, and fails any operation on request.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "errors/driver_error.h"
#include "platform/helper_serial.h"

namespace kavrel::testing {

enum class SerialOperation { Open, Close, Port, Speed, ReceiveTimeout, Clear, Transmit, Receive };

struct SerialEvent {
  SerialOperation operation;
  std::string text;  // the frame of a Transmit, the reply of a Receive
  std::chrono::microseconds time{0};
};

class ScriptedSerial : public HelperSerial {
 public:
  // Given a frame, the bytes the controller sends back ("" for none).
  using Responder = std::function<std::string(const std::string& frame)>;
  using Clock = std::function<std::chrono::microseconds()>;

  explicit ScriptedSerial(Responder responder = {}, Clock clock = {});

  bool Connected() const override { return m_Connected; }
  void Connected(bool connected) override;
  void Port(int16_t portNumber) override;
  void Speed(int32_t bitsPerSecond) override;
  void ReceiveTimeout(int32_t seconds) override;
  void ClearBuffers() override;
  void Transmit(const std::string& text) override;
  std::string ReceiveTerminated(const std::string& terminator) override;
  // A device path while open, as a real port has, for the decorators that
  // serve something for the device.
  std::string OpenDevicePath() const override { return m_Connected ? kDevicePath : ""; }
  static constexpr const char* kDevicePath = "/dev/ttyScripted";

  void SetResponder(Responder responder) { m_Responder = std::move(responder); }
  // Puts bytes in the receive buffer as if the controller had sent them.
  void Deliver(const std::string& bytes) { m_ReceiveBuffer += bytes; }
  // The next `operation` fails with `error` (once, or every time).
  void Fail(SerialOperation operation, DriverError error, bool always = false);
  void StopFailing(SerialOperation operation) { m_Failures.erase(operation); }
  // The device is gone, as an unplugged adapter: the next operation on the
  // open port closes it and fails with the serial layer's "disconnected"
  // error, and it cannot be opened. `Vanish(false)` plugs it back in.
  void Vanish(bool gone = true) { m_Gone = gone; }

  const std::vector<SerialEvent>& Events() const { return *m_Events; }
  // The same log, kept alive past this object (to watch what a destruction does).
  std::shared_ptr<std::vector<SerialEvent>> SharedEvents() const { return m_Events; }
  // The transmitted frames, in order.
  std::vector<std::string> Frames() const;
  void ClearLog() { m_Events->clear(); }
  int16_t PortNumber() const { return m_Port; }
  int32_t SpeedSet() const { return m_Speed; }
  int32_t ReceiveTimeoutSet() const { return m_ReceiveTimeout; }
  const std::string& PendingInput() const { return m_ReceiveBuffer; }

 private:
  struct Failure {
    DriverError error;
    bool always;
  };
  void Record(SerialOperation operation, std::string text = {});
  void MaybeFail(SerialOperation operation);
  void RequireOpen(const char* what);

  Responder m_Responder;
  Clock m_Clock;
  bool m_Connected = false;
  bool m_Gone = false;
  int16_t m_Port = 0;
  int32_t m_Speed = 0;
  int32_t m_ReceiveTimeout = 0;
  std::string m_ReceiveBuffer;
  std::map<SerialOperation, Failure> m_Failures;
  std::shared_ptr<std::vector<SerialEvent>> m_Events = std::make_shared<std::vector<SerialEvent>>();
};

// A responder from a fixed table of frame -> reply ("" when the frame is not listed).
ScriptedSerial::Responder ReplyTable(std::map<std::string, std::string> replies);

DriverError InjectedSerialFailure(const std::string& what);

}  // namespace kavrel::testing
