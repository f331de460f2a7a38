#include "platform/posix/streams/stdio_stream.h"

#include <fcntl.h>
#include <limits.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string_view>

#include "errors/driver_error.h"
#include "errors/errors.h"
#include "platform/posix/system_reason.h"

namespace kavrel {
namespace {

void OpenWakePipe(int (&ends)[2]) {
  if (::pipe2(ends, O_CLOEXEC | O_NONBLOCK) != 0) {
    throw DriverError(
        errors::kUnexpected, errors::kComponentSource,
        "Cannot create a wake pipe for standard input and output: " + SystemReason(errno));
  }
}

void Wake(int descriptor) {
  const char byte = 0;
  [[maybe_unused]] const ssize_t ignored = ::write(descriptor, &byte, 1);
}

void Drain(int descriptor) {
  char bytes[64];
  while (::read(descriptor, bytes, sizeof bytes) > 0) {
  }
}

}  // namespace

StdioStream::StdioStream(StreamThread& thread, StreamEvents events, int input, int output,
                         int stopDescriptor, StdioLimits limits)
    : m_Thread(thread),
      m_Events(std::move(events)),
      m_Input(input),
      m_Output(output),
      m_Stop(stopDescriptor),
      m_Limits(limits) {
  OpenWakePipe(m_ReaderWake);
  OpenWakePipe(m_WriterWake);
  m_Writer = std::thread([this] { WriteUntilEnd(); });
}

StdioStream::~StdioStream() {
  if (m_Reader.joinable()) m_Reader.join();
  {
    std::lock_guard lock(m_Mutex);
    m_Ending = true;
    m_EndBy = std::chrono::steady_clock::now() + m_Limits.flushAtEnd;
  }
  WakeWriter();
  m_Writer.join();
  for (int descriptor : {m_ReaderWake[0], m_ReaderWake[1], m_WriterWake[0], m_WriterWake[1]}) {
    ::close(descriptor);
  }
}

void StdioStream::Start() {
  m_Thread.Post([this] { m_Events.opened(kClient); });
  m_Reader = std::thread([this] { ReadUntilEnd(); });
}

void StdioStream::WaitForEnd() {
  std::unique_lock lock(m_Mutex);
  m_Changed.wait(lock, [this] { return m_Ended; });
}

void StdioStream::Write(const std::string& bytes, const std::string& key, bool replaceable) {
  {
    std::lock_guard lock(m_Mutex);
    if (m_OutputBroken) return;
    m_Queue.Push(bytes, key, replaceable);
  }
  WakeWriter();
}

void StdioStream::PauseReading() {
  std::lock_guard lock(m_Mutex);
  m_Paused = true;
}

void StdioStream::ResumeReading() {
  {
    std::lock_guard lock(m_Mutex);
    m_Paused = false;
  }
  WakeReader();
}

std::size_t StdioStream::QueuedBytes() const {
  std::lock_guard lock(m_Mutex);
  return m_Queue.Bytes();
}

bool StdioStream::MayRead() const {
  return !m_PieceWaiting && !m_Paused && m_Queue.Bytes() <= m_Limits.maxQueuedBytes;
}

void StdioStream::WakeReader() { Wake(m_ReaderWake[1]); }
void StdioStream::WakeWriter() { Wake(m_WriterWake[1]); }

void StdioStream::ReadUntilEnd() {
  char buffer[16 * 1024];
  for (;;) {
    bool mayRead = false;
    {
      std::lock_guard lock(m_Mutex);
      mayRead = MayRead();
    }
    // A negative descriptor is left out by poll.
    pollfd watched[3] = {
        {m_Stop, POLLIN, 0}, {m_ReaderWake[0], POLLIN, 0}, {mayRead ? m_Input : -1, POLLIN, 0}};
    const int ready = ::poll(watched, 3, -1);
    if (ready < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (watched[0].revents & POLLIN) break;
    if (watched[1].revents) Drain(m_ReaderWake[0]);
    if (!mayRead || watched[2].revents == 0) continue;
    const ssize_t count = ::read(m_Input, buffer, sizeof buffer);
    if (count < 0 && errno == EINTR) continue;
    if (count <= 0) break;
    {
      std::lock_guard lock(m_Mutex);
      m_PieceWaiting = true;
    }
    m_Thread.Post([this, bytes = std::string(buffer, static_cast<std::size_t>(count))] {
      m_Events.received(kClient, bytes);
      {
        std::lock_guard lock(m_Mutex);
        m_PieceWaiting = false;
      }
      WakeReader();
    });
  }
  m_Thread.Post([this] { m_Events.closed(kClient); });
  std::lock_guard lock(m_Mutex);
  m_Ended = true;
  m_Changed.notify_all();
}

void StdioStream::WriteUntilEnd() {
  std::unique_lock lock(m_Mutex);
  for (;;) {
    if (m_Queue.Empty() || m_OutputBroken) {
      if (m_Ending) return;
      lock.unlock();
      pollfd wake{m_WriterWake[0], POLLIN, 0};
      ::poll(&wake, 1, -1);
      Drain(m_WriterWake[0]);
      lock.lock();
      continue;
    }
    // The front stays queued, and is never replaced, while it goes out.
    m_Queue.FrontStarted();
    const std::string front = m_Queue.Front();
    lock.unlock();
    const bool written = WriteOut(front);
    lock.lock();
    const bool wasFull = m_Queue.Bytes() > m_Limits.maxQueuedBytes;
    m_Queue.PopFront();
    if (!written) {
      m_OutputBroken = true;
      m_Queue.Clear();
    }
    if (wasFull && m_Queue.Bytes() <= m_Limits.maxQueuedBytes) WakeReader();
  }
}

bool StdioStream::WriteOut(const std::string& bytes) {
  std::string_view rest = bytes;
  while (!rest.empty()) {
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
    pollfd watched[2] = {{m_Output, POLLOUT, 0}, {m_WriterWake[0], POLLIN, 0}};
    const int ready = ::poll(watched, 2, timeout);
    if (ready < 0 && errno != EINTR) return false;
    if (ready <= 0) continue;
    if (watched[1].revents) Drain(m_WriterWake[0]);
    if (watched[0].revents & (POLLERR | POLLNVAL | POLLHUP)) return false;
    if (!(watched[0].revents & POLLOUT)) continue;
    // Never blocks: a socket is written without waiting, and a pipe that
    // polls writable has room for PIPE_BUF bytes.
    const std::size_t piece = std::min<std::size_t>(rest.size(), PIPE_BUF);
    ssize_t written = ::send(m_Output, rest.data(), piece, MSG_DONTWAIT | MSG_NOSIGNAL);
    if (written < 0 && errno == ENOTSOCK) written = ::write(m_Output, rest.data(), piece);
    if (written < 0) {
      if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK) continue;
      return false;
    }
    rest.remove_prefix(static_cast<std::size_t>(written));
  }
  return true;
}

}  // namespace kavrel
