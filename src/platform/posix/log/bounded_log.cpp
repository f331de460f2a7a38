#include "platform/posix/log/bounded_log.h"

#include <fcntl.h>
#include <limits.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <system_error>

#include "errors/driver_error.h"
#include "errors/errors.h"
#include "platform/posix/system_reason.h"

namespace kavrel {

BoundedLog::BoundedLog(int descriptor, BoundedLogLimits limits)
    : m_Descriptor(descriptor), m_Limits(limits) {
  int wake[2];
  if (::pipe2(wake, O_CLOEXEC | O_NONBLOCK) != 0) {
    throw DriverError(errors::kUnexpected, errors::kComponentSource,
                      "Cannot create the log's wake pipe: " + SystemReason(errno));
  }
  m_WakeRead = wake[0];
  m_WakeWrite = wake[1];
}

BoundedLog::~BoundedLog() {
  std::thread writer;
  {
    std::lock_guard lock(m_Mutex);
    m_Ending = true;
    m_EndBy = std::chrono::steady_clock::now() + m_Limits.flushAtEnd;
    writer = std::move(m_Writer);
  }
  m_Changed.notify_all();
  const char byte = 0;
  [[maybe_unused]] const ssize_t ignored = ::write(m_WakeWrite, &byte, 1);
  if (writer.joinable()) writer.join();
  ::close(m_WakeRead);
  ::close(m_WakeWrite);
}

void BoundedLog::StartWriter() {
  if (m_Writing || m_Ending) return;
  // The last writer has found nothing more and is only returning now.
  if (m_Writer.joinable()) m_Writer.join();
  try {
    m_Writer = std::thread([this] { WriteLoop(); });
    m_Writing = true;
  } catch (const std::system_error&) {
    // No thread to spare: the lines are lost, never the logging thread's time.
    m_Dropped += m_Lines.size();
    m_Lines.clear();
    m_QueuedBytes = 0;
  }
}

void BoundedLog::Write(const std::string& line) {
  {
    std::lock_guard lock(m_Mutex);
    if (m_QueuedBytes + line.size() + 1 > m_Limits.maxQueuedBytes) {
      ++m_Dropped;
      ++m_DroppedUnreported;
      return;
    }
    std::string text;
    if (m_DroppedUnreported > 0) {
      text = std::to_string(m_DroppedUnreported) + " log lines dropped\n";
      m_DroppedUnreported = 0;
    }
    text += line;
    text += '\n';
    m_QueuedBytes += text.size();
    m_Lines.push_back(std::move(text));
    StartWriter();
  }
  m_Changed.notify_one();
}

uint64_t BoundedLog::Dropped() const {
  std::lock_guard lock(m_Mutex);
  return m_Dropped;
}

void BoundedLog::WriteLoop() {
  std::unique_lock lock(m_Mutex);
  for (;;) {
    // Lines dropped while the last batch was written are reported as soon
    // as the reader takes bytes again, not only before the next line.
    const bool more = m_Changed.wait_for(lock, m_Limits.idleBeforeEnd, [this] {
      return m_Ending || !m_Lines.empty() || m_DroppedUnreported > 0;
    });
    if (!more) {
      m_Writing = false;
      return;
    }
    if (m_Lines.empty()) {
      if (m_DroppedUnreported == 0) {
        m_Writing = false;
        return;
      }
      m_Lines.push_back(std::to_string(m_DroppedUnreported) + " log lines dropped\n");
      m_QueuedBytes += m_Lines.back().size();
      m_DroppedUnreported = 0;
    }
    // One batch at a time, so the queue takes new lines while it is written.
    std::string batch;
    while (!m_Lines.empty() && batch.size() < 64 * 1024) {
      batch += m_Lines.front();
      m_QueuedBytes -= m_Lines.front().size();
      m_Lines.pop_front();
    }
    lock.unlock();
    const bool written = WriteAll(batch);
    lock.lock();
    if (!written) {
      // Given up: what is left is not written either.
      m_Dropped += m_Lines.size();
      m_Lines.clear();
      m_QueuedBytes = 0;
      if (m_Ending) {
        m_Writing = false;
        return;
      }
    }
  }
}

bool BoundedLog::WriteAll(const std::string& bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    int timeout = -1;
    {
      std::lock_guard lock(m_Mutex);
      if (m_Ending) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            m_EndBy - std::chrono::steady_clock::now());
        if (left.count() <= 0) return false;
        timeout = static_cast<int>(left.count());
      }
    }
    pollfd watched[2] = {{m_Descriptor, POLLOUT, 0}, {m_WakeRead, POLLIN, 0}};
    const int ready = ::poll(watched, 2, timeout);
    if (ready < 0 && errno != EINTR) return false;
    if (ready <= 0) continue;
    if (watched[1].revents & POLLIN) {
      char drained[16];
      while (::read(m_WakeRead, drained, sizeof drained) > 0) {
      }
    }
    if (watched[0].revents & (POLLERR | POLLNVAL)) return false;
    if (!(watched[0].revents & (POLLOUT | POLLHUP))) continue;
    // A pipe that polls writable has room for PIPE_BUF bytes: a write no
    // longer than that does not block.
    const std::size_t piece = std::min<std::size_t>(bytes.size() - done, PIPE_BUF);
    const ssize_t written = ::write(m_Descriptor, bytes.data() + done, piece);
    if (written < 0) {
      if (errno == EINTR || errno == EAGAIN) continue;
      return false;
    }
    done += static_cast<std::size_t>(written);
  }
  return true;
}

}  // namespace kavrel
