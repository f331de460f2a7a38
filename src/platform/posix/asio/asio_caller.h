// An Asio event loop as a caller of the driver's apartment: answers are
// posted to the loop, and each call's deadline is an Asio timer on it, so a
// client waiting for the driver holds no thread. The HTTP server's loop and
// the stream thread are callers of this kind.
#pragma once

#include <boost/asio/io_context.hpp>
#include <functional>
#include <memory>

#include "platform/apartment_calls.h"

namespace kavrel {

class AsioCaller : public CallerExecutor {
 public:
  explicit AsioCaller(boost::asio::io_context& io) : m_Io(io) {}

  void Post(std::function<void()> answer) override;
  // The timer belongs to its own wait, which the io_context holds, so a
  // handle released elsewhere (or after the loop is gone) touches nothing;
  // released on the loop's thread, it cancels the timer.
  std::shared_ptr<void> ExpireAt(std::chrono::microseconds deadline,
                                 std::function<void()> expire) override;

 private:
  boost::asio::io_context& m_Io;
};

}  // namespace kavrel
