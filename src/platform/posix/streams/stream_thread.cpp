#include "platform/posix/streams/stream_thread.h"

#include <future>

namespace kavrel {

StreamThread::StreamThread() = default;

StreamThread::~StreamThread() { Stop(); }

void StreamThread::Start() {
  if (m_Thread.joinable()) return;
  m_Work.emplace(m_Io.get_executor());
  m_Thread = std::thread([this] { m_Io.run(); });
}

void StreamThread::Drain() {
  if (!m_Thread.joinable() || m_Io.stopped()) return;
  std::promise<void> drained;
  std::future<void> done = drained.get_future();
  Post([&drained] { drained.set_value(); });
  done.wait();
}

void StreamThread::Stop() {
  m_Work.reset();
  m_Io.stop();
  if (m_Thread.joinable()) m_Thread.join();
}

void StreamThread::Post(std::function<void()> work) { m_Caller.Post(std::move(work)); }

std::shared_ptr<void> StreamThread::ExpireAt(std::chrono::microseconds deadline,
                                             std::function<void()> expire) {
  return m_Caller.ExpireAt(deadline, std::move(expire));
}

}  // namespace kavrel
