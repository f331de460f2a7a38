#include "platform/posix/asio/asio_caller.h"

#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <thread>

namespace kavrel {

namespace asio = boost::asio;

void AsioCaller::Post(std::function<void()> answer) { asio::post(m_Io, std::move(answer)); }

std::shared_ptr<void> AsioCaller::ExpireAt(std::chrono::microseconds deadline,
                                           std::function<void()> expire) {
  auto timer = std::make_shared<asio::steady_timer>(m_Io);
  timer->expires_at(asio::steady_timer::time_point(
      std::chrono::duration_cast<asio::steady_timer::duration>(deadline)));
  timer->async_wait([timer, expire = std::move(expire)](boost::system::error_code error) {
    if (!error) expire();
  });
  struct Handle {
    std::weak_ptr<asio::steady_timer> timer;
    std::thread::id loopThread;
    ~Handle() {
      if (std::this_thread::get_id() != loopThread) return;
      if (std::shared_ptr<asio::steady_timer> alive = timer.lock()) alive->cancel();
    }
  };
  auto handle = std::make_shared<Handle>();
  handle->timer = timer;
  handle->loopThread = std::this_thread::get_id();
  return handle;
}

}  // namespace kavrel
