// The simulated controller on a pty, for a `kavrel indi` run as a program of
// its own (`--device` its path): every frame it receives is kept with the
// time it arrived, so a test or benchmark can wait for the halt (":FQ#")
// that a client's abort must lead to.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "simulator/pty_server.h"

namespace kavrel::e2e {

class RecordedController {
 public:
  using Clock = std::chrono::steady_clock;

  RecordedController();
  ~RecordedController();
  RecordedController(const RecordedController&) = delete;
  RecordedController& operator=(const RecordedController&) = delete;

  const std::string& DevicePath() const;
  // Frames received so far: a mark to wait after.
  std::size_t Received() const;
  // When `frame` arrived, the first one after `mark`; none by `timeout`.
  std::optional<Clock::time_point> WaitFor(const std::string& frame, std::size_t mark,
                                           std::chrono::milliseconds timeout) const;
  std::vector<std::string> FramesSince(std::size_t mark) const;

 private:
  struct Frame {
    std::string text;
    Clock::time_point arrived;
  };
  mutable std::mutex m_Mutex;
  mutable std::condition_variable m_Changed;
  std::vector<Frame> m_Frames;
  std::unique_ptr<PtyServer> m_Server;
};

}  // namespace kavrel::e2e
