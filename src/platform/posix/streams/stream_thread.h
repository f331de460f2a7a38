// One event thread for byte-stream servers (Boost.Asio underneath): the
// transports do their I/O on its loop, and their user's code runs on it too,
// so that code needs no lock of its own. It is a caller of the driver's
// apartment as well: answers and deadlines run on the loop, which no driver
// call holds up. Work posted after Stop is dropped.
#pragma once

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <functional>
#include <memory>
#include <optional>
#include <thread>

#include "platform/apartment_calls.h"
#include "platform/posix/asio/asio_caller.h"

namespace kavrel {

class StreamThread : public CallerExecutor {
 public:
  StreamThread();
  // Stops and joins the thread.
  ~StreamThread() override;
  StreamThread(const StreamThread&) = delete;
  StreamThread& operator=(const StreamThread&) = delete;

  void Start();
  // Returns once the work posted before has run (at once when not running).
  void Drain();
  // Work not yet run is dropped; returns once the thread has ended.
  void Stop();
  void Post(std::function<void()> work) override;
  std::shared_ptr<void> ExpireAt(std::chrono::microseconds deadline,
                                 std::function<void()> expire) override;

  // The loop, for the transports that run on it.
  boost::asio::io_context& Io() { return m_Io; }

 private:
  boost::asio::io_context m_Io{1};
  AsioCaller m_Caller{m_Io};
  std::optional<boost::asio::executor_work_guard<boost::asio::io_context::executor_type>> m_Work;
  std::thread m_Thread;
};

}  // namespace kavrel
