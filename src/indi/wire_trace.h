// The frame trace that INDI's DEBUG switch turns on. The wiring hands the
// Focuser a tracing serial whose sink reports every frame here, on the
// apartment; while the switch is on, each line goes on to the device, which
// sends it to its clients as a debug message and writes it to its log.
// Off, a frame costs one look at a flag.
#pragma once

#include <functional>
#include <mutex>
#include <string>

namespace kavrel::indi {

class WireTrace {
 public:
  using Forward = std::function<void(const std::string& line)>;

  // Any thread (the apartment's): one frame, as a line of text.
  void Report(const std::string& line) {
    std::lock_guard lock(m_Mutex);
    if (m_On && m_Forward) m_Forward(line);
  }
  // Where lines go while on; empty to stop. `forward` runs under this
  // object's lock and must only queue.
  void Route(Forward forward) {
    std::lock_guard lock(m_Mutex);
    m_Forward = std::move(forward);
  }
  void Enable(bool on) {
    std::lock_guard lock(m_Mutex);
    m_On = on;
  }

 private:
  std::mutex m_Mutex;
  bool m_On = false;
  Forward m_Forward;
};

}  // namespace kavrel::indi
