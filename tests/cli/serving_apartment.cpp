#include "serving_apartment.h"

namespace kavrel::cli::testing {

void ServingApartment::Post(std::function<void()> work) {
  if (IsApartmentThread()) {
    m_Inner.Post(std::move(work));
    return;
  }
  {
    std::lock_guard lock(m_Mutex);
    m_Inbox.push_back(std::move(work));
  }
  m_Arrival.notify_all();
}

bool ServingApartment::AwaitArrival(std::chrono::milliseconds wait) {
  std::unique_lock lock(m_Mutex);
  return m_Arrival.wait_for(lock, wait, [this] { return !m_Inbox.empty(); });
}

void ServingApartment::TakeIn() {
  std::lock_guard lock(m_Mutex);
  while (!m_Inbox.empty()) {
    m_TakenIn.push_back(std::move(m_Inbox.front()));
    m_Inbox.pop_front();
  }
}

void ServingApartment::RunArrived() {
  for (auto& work : m_TakenIn) m_Inner.Post(std::move(work));
  m_TakenIn.clear();
  m_Inner.RunPosted();
}

}  // namespace kavrel::cli::testing
