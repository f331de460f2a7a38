#include "serving_apartment.h"

#include "errors/errors.h"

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

size_t ServingApartment::Arrived() const {
  std::lock_guard lock(m_Mutex);
  return m_Inbox.size();
}

void ServingApartment::AwaitArrival(std::chrono::milliseconds patience) {
  std::unique_lock lock(m_Mutex);
  if (!m_Arrival.wait_for(lock, patience, [this] { return !m_Inbox.empty(); })) {
    throw DriverError(errors::kUnexpected, errors::kComponentSource,
                      "No work reached the serving apartment.");
  }
}

void ServingApartment::RunArrived() {
  std::deque<std::function<void()>> arrived;
  {
    std::lock_guard lock(m_Mutex);
    arrived.swap(m_Inbox);
  }
  for (auto& work : arrived) m_Inner.Post(std::move(work));
  m_Inner.RunPosted();
}

}  // namespace kavrel::cli::testing
