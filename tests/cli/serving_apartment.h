// The virtual apartment as a server's threads reach it: work posted from
// another thread (the server's network thread) waits in an inbox until the
// test thread, which is the apartment's own, takes it in. So a server runs
// on the virtual clock while its clients are real peers on real sockets.
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>

#include "platform/testing/virtual_apartment.h"

namespace kavrel::cli::testing {

class ServingApartment : public OwnerThreadApartment {
 public:
  explicit ServingApartment(kavrel::testing::VirtualApartment& inner) : m_Inner(inner) {}

  std::unique_ptr<HelperTimer> CreateTimer(std::function<void()> tick) override {
    return m_Inner.CreateTimer(std::move(tick));
  }
  void Post(std::function<void()> work) override;
  bool IsApartmentThread() const override { return m_Inner.IsApartmentThread(); }
  std::chrono::microseconds Now() const override { return m_Inner.Now(); }

  // On the apartment's thread. Waits up to `wait` for work from other
  // threads; whether some is in the inbox.
  bool AwaitArrival(std::chrono::milliseconds wait);
  // Takes in what the inbox holds now: that, and nothing that comes later,
  // is what Arrived counts and RunArrived runs.
  void TakeIn();
  size_t Arrived() const { return m_TakenIn.size(); }
  // Runs the work taken in, and what it posts on.
  void RunArrived();

 private:
  kavrel::testing::VirtualApartment& m_Inner;
  std::mutex m_Mutex;
  std::condition_variable m_Arrival;
  std::deque<std::function<void()>> m_Inbox;  // guarded by m_Mutex
  std::deque<std::function<void()>> m_TakenIn;
};

}  // namespace kavrel::cli::testing
