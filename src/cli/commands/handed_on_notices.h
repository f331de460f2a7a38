// Lines for a notice function that may block (a console whose reader has
// stopped reading, or whose lock a thread blocked on it holds), written by a
// thread that runs only while there are lines to write: whoever hands a
// line on (the halt channel's loop, which serves every focuser's halts)
// never waits for the console. Lines past a bound are dropped.
#pragma once

#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

namespace kavrel::cli {

class HandedOnNotices {
 public:
  explicit HandedOnNotices(std::function<void(const std::string&)> notice);
  // Waits for the lines handed on to be written.
  ~HandedOnNotices();
  HandedOnNotices(const HandedOnNotices&) = delete;
  HandedOnNotices& operator=(const HandedOnNotices&) = delete;

  // Any thread; returns at once.
  void Write(std::string line);

 private:
  void WriteQueued();

  std::function<void(const std::string&)> m_Notice;
  std::mutex m_Mutex;
  std::deque<std::string> m_Lines;  // guarded by m_Mutex
  bool m_Writing = false;           // guarded by m_Mutex: m_Writer takes the lines
  std::thread m_Writer;             // guarded by m_Mutex
};

}  // namespace kavrel::cli
