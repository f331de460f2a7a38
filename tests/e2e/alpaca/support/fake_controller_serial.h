// A serial port with a small focuser controller behind it, for the end-to-end
// tests of the Alpaca server: absolute positioning (GM "01"), GP/GI/GD/GR
// replies, SN targets, and motion that takes a few GI polls to finish, so the
// client sees IsMoving, a leg on the timeline and a final position. Replies
// follow the controller's command table; the number of polls per move is an
// assumption of these tests. Used on the apartment thread only.
#pragma once

#include <cstdint>
#include <string>

#include "platform/helper_serial.h"

namespace kavrel::e2e {

class FakeControllerSerial : public HelperSerial {
 public:
  explicit FakeControllerSerial(int32_t position = 1000, int pollsPerMove = 3)
      : m_Position(position), m_Target(position), m_PollsPerMove(pollsPerMove) {}

  bool Connected() const override { return m_Connected; }
  void Connected(bool connected) override { m_Connected = connected; }
  void Port(int16_t) override {}
  void Speed(int32_t) override {}
  void ReceiveTimeout(int32_t) override {}
  void ClearBuffers() override { m_Pending.clear(); }
  void Transmit(const std::string& text) override;
  std::string ReceiveTerminated(const std::string& terminator) override;

 private:
  void Answer(const std::string& command);

  bool m_Connected = false;
  int32_t m_Position;
  int32_t m_Target;
  int m_PollsPerMove;
  int m_PollsLeft = 0;
  std::string m_Pending;
};

}  // namespace kavrel::e2e
