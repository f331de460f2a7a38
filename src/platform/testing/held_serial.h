// A scripted controller for tests that run the driver on a real apartment
// thread. It answers frames from a responder, and the test can silence it:
// a receive then blocks until the test lets the receive timeout expire
// (ExpireReceives), as a silent controller keeps a real port waiting, with no
// real seconds spent. It can also vanish, as an unplugged adapter does: the
// port reads closed and every operation fails with the serial layer's
// "disconnected" error, also a receive that was blocked. Safe to drive from
// the test thread while the apartment thread uses it.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <string>
#include <vector>

#include "platform/helper_serial.h"
#include "platform/testing/scripted_serial.h"

namespace kavrel::testing {

class HeldSerial : public HelperSerial {
 public:
  explicit HeldSerial(ScriptedSerial::Responder responder);

  bool Connected() const override;
  void Connected(bool connected) override;
  void Port(int16_t) override {}
  void Speed(int32_t) override {}
  void ReceiveTimeout(int32_t) override {}
  void ClearBuffers() override;
  void Transmit(const std::string& text) override;
  std::string ReceiveTerminated(const std::string& terminator) override;

  void Silence(bool silent);
  // Ends every blocked receive with the timeout error of a real port.
  void ExpireReceives();
  // The controller answers at last, as one that was only slow: every frame
  // sent while it was silent gets its reply, blocked receives read them,
  // and it answers again from now on.
  void AnswerLate();
  // As a port's interrupt descriptor once readable: every receive blocked
  // now, and every later one, ends with the serial layer's "interrupted".
  void Interrupt();
  // Blocks until `count` receives are waiting for a silent controller.
  void AwaitBlockedReceives(size_t count);
  // From now on the device is gone; `Vanish(false)` plugs it back in (closed).
  void Vanish(bool gone = true);

  std::vector<std::string> Frames() const;
  int Opens() const;

 private:
  // With the mutex held.
  void RequireUsable(const char* what);

  ScriptedSerial::Responder m_Responder;
  mutable std::mutex m_Mutex;
  std::condition_variable m_Changed;
  bool m_Connected = false;
  bool m_Silent = false;
  bool m_Gone = false;
  bool m_Interrupted = false;
  size_t m_Blocked = 0;
  unsigned m_Expiries = 0;
  unsigned m_LateAnswers = 0;
  std::vector<std::string> m_Unanswered;  // sent while silent
  int m_Opens = 0;
  std::string m_Received;
  std::vector<std::string> m_Frames;
};

}  // namespace kavrel::testing
