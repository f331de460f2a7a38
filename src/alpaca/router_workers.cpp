#include "alpaca/router_workers.h"

#include <algorithm>

namespace kavrel::alpaca {

RouterWorkers::RouterWorkers(size_t threads) {
  for (size_t index = 0; index < std::max<size_t>(threads, 1); ++index) {
    m_Threads.emplace_back([this] { Work(); });
  }
}

void RouterWorkers::Post(std::function<void()> job) {
  {
    std::lock_guard lock(m_Mutex);
    if (m_Stopping) return;
    m_Jobs.push_back(std::move(job));
  }
  m_Ready.notify_one();
}

void RouterWorkers::Stop() {
  std::deque<std::function<void()>> dropped;
  {
    std::lock_guard lock(m_Mutex);
    m_Stopping = true;
    dropped.swap(m_Jobs);
  }
  m_Ready.notify_all();
  for (std::thread& thread : m_Threads) {
    if (thread.joinable()) thread.join();
  }
  // The dropped jobs go here, outside the lock: they may hold connections.
}

void RouterWorkers::Work() {
  for (;;) {
    std::function<void()> job;
    {
      std::unique_lock lock(m_Mutex);
      m_Ready.wait(lock, [this] { return !m_Jobs.empty() || m_Stopping; });
      if (m_Stopping) return;
      job = std::move(m_Jobs.front());
      m_Jobs.pop_front();
    }
    job();
  }
}

}  // namespace kavrel::alpaca
