// One event thread for byte-stream servers (Boost.Asio underneath): the
// transports do their I/O on it, and their user's code runs on it too, so
// that code needs no lock of its own. Work posted after Stop is dropped.
#pragma once

#include <functional>
#include <memory>

namespace kavrel {

class StreamThread {
 public:
  StreamThread();
  // Stops and joins the thread.
  ~StreamThread();
  StreamThread(const StreamThread&) = delete;
  StreamThread& operator=(const StreamThread&) = delete;

  void Start();
  // Returns once the work posted before has run (at once when not running).
  void Drain();
  // Work not yet run is dropped; returns once the thread has ended.
  void Stop();
  void Post(std::function<void()> work);

  struct Impl;
  Impl& Internals() { return *m_Impl; }

 private:
  std::unique_ptr<Impl> m_Impl;
};

}  // namespace kavrel
