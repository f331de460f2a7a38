#include "platform/posix/streams/stdio_stream.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <string_view>

namespace kavrel {

StdioStream::StdioStream(StreamThread& thread, StreamEvents events, int input, int output,
                         int stopDescriptor)
    : m_Thread(thread),
      m_Events(std::move(events)),
      m_Input(input),
      m_Output(output),
      m_Stop(stopDescriptor) {}

StdioStream::~StdioStream() {
  if (m_Reader.joinable()) m_Reader.join();
}

void StdioStream::Start() {
  m_Thread.Post([this] { m_Events.opened(kClient); });
  m_Reader = std::thread([this] { ReadUntilEnd(); });
}

void StdioStream::WaitForEnd() {
  std::unique_lock lock(m_Mutex);
  m_EndedChanged.wait(lock, [this] { return m_Ended; });
}

void StdioStream::Write(const std::string& bytes) {
  std::string_view rest = bytes;
  while (!m_OutputBroken && !rest.empty()) {
    const ssize_t written = ::write(m_Output, rest.data(), rest.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      m_OutputBroken = true;
      break;
    }
    rest.remove_prefix(static_cast<std::size_t>(written));
  }
}

void StdioStream::ReadUntilEnd() {
  char buffer[16 * 1024];
  for (;;) {
    pollfd watched[2] = {{m_Input, POLLIN, 0}, {m_Stop, POLLIN, 0}};
    const int ready = ::poll(watched, m_Stop >= 0 ? 2 : 1, -1);
    if (ready < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (m_Stop >= 0 && (watched[1].revents & POLLIN)) break;
    if (watched[0].revents == 0) continue;
    const ssize_t count = ::read(m_Input, buffer, sizeof buffer);
    if (count < 0 && errno == EINTR) continue;
    if (count <= 0) break;
    m_Thread.Post([this, bytes = std::string(buffer, static_cast<std::size_t>(count))] {
      m_Events.received(kClient, bytes);
    });
  }
  m_Thread.Post([this] { m_Events.closed(kClient); });
  std::lock_guard lock(m_Mutex);
  m_Ended = true;
  m_EndedChanged.notify_all();
}

}  // namespace kavrel
