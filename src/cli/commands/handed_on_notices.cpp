#include "cli/commands/handed_on_notices.h"

#include <system_error>

namespace kavrel::cli {
namespace {

// A person's halts from other shells, one line each: more waiting than this
// means nobody reads the console.
constexpr size_t kMostWaiting = 64;

}  // namespace

HandedOnNotices::HandedOnNotices(std::function<void(const std::string&)> notice)
    : m_Notice(std::move(notice)) {}

HandedOnNotices::~HandedOnNotices() {
  std::thread writer;
  {
    std::lock_guard lock(m_Mutex);
    writer = std::move(m_Writer);
  }
  if (writer.joinable()) writer.join();
}

void HandedOnNotices::Write(std::string line) {
  std::lock_guard lock(m_Mutex);
  if (m_Lines.size() >= kMostWaiting) return;
  m_Lines.push_back(std::move(line));
  if (m_Writing) return;
  // The last writer has taken its last line and is only returning now.
  if (m_Writer.joinable()) m_Writer.join();
  try {
    m_Writer = std::thread([this] { WriteQueued(); });
    m_Writing = true;
  } catch (const std::system_error&) {
    m_Lines.clear();  // no thread to spare: the lines are lost, not the caller's time
  }
}

void HandedOnNotices::WriteQueued() {
  while (true) {
    std::string line;
    {
      std::lock_guard lock(m_Mutex);
      if (m_Lines.empty()) {
        m_Writing = false;
        return;
      }
      line = std::move(m_Lines.front());
      m_Lines.pop_front();
    }
    m_Notice(line);
  }
}

}  // namespace kavrel::cli
