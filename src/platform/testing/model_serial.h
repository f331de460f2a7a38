// A serial port for driver tests that leads to a simulated controller
// (ControllerModel) on the test's clock. Transmit hands the bytes to the model
// at the current time; ReceiveTerminated returns what the model has answered,
// up to and including the terminator, and fails as a real port's timeout does
// when no such answer would arrive within the receive timeout. Every operation
// is recorded with its time, so tests can assert the wire trace.
//
// The clock stands still inside a transaction (ticks never run during one),
// so a reply the model holds back by its reply latency counts as arrived when
// it is due within the receive timeout; the model is then advanced to that time.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/helper_serial.h"
#include "platform/testing/scripted_serial.h"
#include "simulator/controller_model.h"

namespace kavrel::testing {

class ModelSerial : public HelperSerial {
 public:
  using Clock = std::function<std::chrono::microseconds()>;

  // The model must outlive this port.
  ModelSerial(ControllerModel& model, Clock clock);

  bool Connected() const override { return m_Connected; }
  void Connected(bool connected) override;
  void Port(int16_t portNumber) override;
  void Speed(int32_t bitsPerSecond) override;
  void ReceiveTimeout(int32_t seconds) override;
  // Discards the replies that have arrived and not been read.
  void ClearBuffers() override;
  void Transmit(const std::string& text) override;
  std::string ReceiveTerminated(const std::string& terminator) override;

  // While unplugged, the port opens and sends, but nothing reaches the model
  // and nothing comes back.
  void Unplug(bool unplugged) { m_Unplugged = unplugged; }

  const std::vector<SerialEvent>& Events() const { return m_Events; }
  // The transmitted frames, in order, and with their times.
  std::vector<std::string> Frames() const;
  std::vector<SerialEvent> Transmissions() const;
  void ClearLog() { m_Events.clear(); }
  int16_t PortNumber() const { return m_Port; }
  int32_t SpeedSet() const { return m_Speed; }
  int32_t ReceiveTimeoutSet() const { return m_ReceiveTimeout; }
  // Bytes that have arrived and not been read.
  const std::string& PendingInput() const { return m_ReceiveBuffer; }

 private:
  void Record(SerialOperation operation, std::string text = {});
  void RequireOpen(const char* what) const;
  void Collect(std::chrono::microseconds now);

  ControllerModel& m_Model;
  Clock m_Clock;
  bool m_Connected = false;
  bool m_Unplugged = false;
  int16_t m_Port = 0;
  int32_t m_Speed = 0;
  int32_t m_ReceiveTimeout = 0;
  std::string m_ReceiveBuffer;
  std::vector<SerialEvent> m_Events;
};

}  // namespace kavrel::testing
