// Log lines for a descriptor (standard error), written by a thread of their
// own: whoever logs only queues a line, so a reader that stopped reading
// (a full pipe) never holds up the thread that serves clients or the halt.
// The thread runs only while there are lines, and a little after, so an idle
// server costs no thread for its log.
// The queue is bounded; past it lines are dropped, and the next line that
// gets through is preceded by "N log lines dropped". At the end, what is
// queued is written while the reader takes it, for a short while at most.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <thread>

namespace kavrel {

struct BoundedLogLimits {
  std::size_t maxQueuedBytes = 256 * 1024;
  // How long the end waits for the reader to take what is queued.
  std::chrono::milliseconds flushAtEnd{200};
  // How long the writing thread waits for more lines before it ends; the
  // next line starts another.
  std::chrono::milliseconds idleBeforeEnd{1000};
};

class BoundedLog {
 public:
  // `descriptor` stays the caller's; it is written from the log's thread.
  explicit BoundedLog(int descriptor, BoundedLogLimits limits = {});
  ~BoundedLog();
  BoundedLog(const BoundedLog&) = delete;
  BoundedLog& operator=(const BoundedLog&) = delete;

  // Any thread; a newline is added.
  void Write(const std::string& line);
  // Lines dropped so far, for tests and reports.
  uint64_t Dropped() const;

 private:
  // With m_Mutex held: a thread to write what is queued, unless one runs.
  void StartWriter();
  void WriteLoop();
  // False once the end's flush time is over or the descriptor failed.
  bool WriteAll(const std::string& bytes);

  int m_Descriptor;
  BoundedLogLimits m_Limits;
  mutable std::mutex m_Mutex;
  std::condition_variable m_Changed;
  std::deque<std::string> m_Lines;
  std::size_t m_QueuedBytes = 0;
  uint64_t m_Dropped = 0;
  uint64_t m_DroppedUnreported = 0;
  bool m_Ending = false;
  std::chrono::steady_clock::time_point m_EndBy{};
  int m_WakeRead = -1;
  int m_WakeWrite = -1;
  bool m_Writing = false;  // m_Writer takes the lines
  std::thread m_Writer;    // guarded by m_Mutex
};

}  // namespace kavrel
