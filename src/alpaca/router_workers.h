// The threads that run Router calls for the HTTP event loop. A call may block
// on the driver's apartment for as long as a serial transaction takes, so it
// never runs on the event thread; connections wait for their answer without
// a thread of their own.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace kavrel::alpaca {

class RouterWorkers {
 public:
  explicit RouterWorkers(size_t threads);
  ~RouterWorkers() { Stop(); }
  RouterWorkers(const RouterWorkers&) = delete;
  RouterWorkers& operator=(const RouterWorkers&) = delete;

  // Runs `job` on one of the threads; after Stop, drops it.
  void Post(std::function<void()> job);
  // Waits for the jobs that are running; the queued ones are dropped.
  void Stop();

 private:
  void Work();

  std::mutex m_Mutex;
  std::condition_variable m_Ready;
  std::deque<std::function<void()>> m_Jobs;
  std::vector<std::thread> m_Threads;
  bool m_Stopping = false;
};

}  // namespace kavrel::alpaca
