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

  // Work from other threads not taken in yet.
  size_t Arrived() const;
  // Waits until work has arrived from another thread; fails with a
  // DriverError when none comes within `patience`.
  void AwaitArrival(std::chrono::milliseconds patience);
  // Runs the work that has arrived, and what it posts on.
  void RunArrived();

 private:
  kavrel::testing::VirtualApartment& m_Inner;
  mutable std::mutex m_Mutex;
  std::condition_variable m_Arrival;
  std::deque<std::function<void()>> m_Inbox;
};

}  // namespace kavrel::cli::testing
