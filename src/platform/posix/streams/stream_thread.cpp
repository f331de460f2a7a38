#include "platform/posix/streams/stream_thread.h"

#include <boost/asio/post.hpp>
#include <future>

#include "platform/posix/streams/stream_thread_impl.h"

namespace kavrel {

StreamThread::StreamThread() : m_Impl(std::make_unique<Impl>()) {}

StreamThread::~StreamThread() { Stop(); }

void StreamThread::Start() {
  if (m_Impl->thread.joinable()) return;
  m_Impl->work.emplace(m_Impl->io.get_executor());
  m_Impl->thread = std::thread([this] { m_Impl->io.run(); });
}

void StreamThread::Drain() {
  if (!m_Impl->thread.joinable() || m_Impl->io.stopped()) return;
  std::promise<void> drained;
  std::future<void> done = drained.get_future();
  Post([&drained] { drained.set_value(); });
  done.wait();
}

void StreamThread::Stop() {
  m_Impl->work.reset();
  m_Impl->io.stop();
  if (m_Impl->thread.joinable()) m_Impl->thread.join();
}

void StreamThread::Post(std::function<void()> work) {
  boost::asio::post(m_Impl->io, std::move(work));
}

}  // namespace kavrel
