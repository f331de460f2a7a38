#include "recorded_controller.h"

namespace kavrel::e2e {

RecordedController::RecordedController() {
  m_Server = std::make_unique<PtyServer>(ControllerConfig{}, [this](const FrameLogEntry& entry) {
    if (entry.direction != FrameDirection::kReceived) return;
    std::lock_guard lock(m_Mutex);
    m_Frames.push_back({entry.frame, Clock::now()});
    m_Changed.notify_all();
  });
}

RecordedController::~RecordedController() { m_Server.reset(); }

const std::string& RecordedController::DevicePath() const { return m_Server->DevicePath(); }

std::size_t RecordedController::Received() const {
  std::lock_guard lock(m_Mutex);
  return m_Frames.size();
}

std::optional<RecordedController::Clock::time_point> RecordedController::WaitFor(
    const std::string& frame, std::size_t mark, std::chrono::milliseconds timeout) const {
  std::unique_lock lock(m_Mutex);
  std::optional<Clock::time_point> found;
  m_Changed.wait_for(lock, timeout, [&] {
    for (std::size_t index = mark; index < m_Frames.size(); ++index) {
      if (m_Frames[index].text == frame) {
        found = m_Frames[index].arrived;
        return true;
      }
    }
    return false;
  });
  return found;
}

std::vector<std::string> RecordedController::FramesSince(std::size_t mark) const {
  std::lock_guard lock(m_Mutex);
  std::vector<std::string> texts;
  for (std::size_t index = mark; index < m_Frames.size(); ++index) {
    texts.push_back(m_Frames[index].text);
  }
  return texts;
}

}  // namespace kavrel::e2e
