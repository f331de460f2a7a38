// The virtual apartment's own thread as a caller of the apartment, for tests
// (and fuzz targets) where the test thread is both the apartment and the
// front end's thread: answers are posted to the apartment, and a call's
// deadline is a timer on its virtual clock, which the calls read through
// Clock().
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>

#include "platform/apartment_calls.h"
#include "platform/testing/virtual_apartment.h"
#include "platform/wait_clock.h"

namespace kavrel::testing {

class VirtualApartmentCaller : public CallerExecutor {
 public:
  explicit VirtualApartmentCaller(VirtualApartment& apartment);

  void Post(std::function<void()> answer) override { m_Apartment.Post(std::move(answer)); }
  std::shared_ptr<void> ExpireAt(std::chrono::microseconds deadline,
                                 std::function<void()> expire) override;
  // The apartment's virtual time; nothing here blocks to wait for it.
  WaitClock& Clock() { return m_Clock; }

 private:
  class ApartmentClock : public WaitClock {
   public:
    explicit ApartmentClock(VirtualApartment& apartment) : m_Apartment(apartment) {}
    std::chrono::microseconds Now() const override { return m_Apartment.Now(); }
    // Only a thread other than the apartment's waits, and none does here.
    void WaitUntil(std::unique_lock<std::mutex>& lock, std::condition_variable& wake,
                   std::chrono::microseconds) override {
      wake.wait(lock);
    }

   private:
    VirtualApartment& m_Apartment;
  };
  // The deadlines not yet passed or released, by number. Held here, not by
  // their handles: a call holds its handle, and its expiry holds the call.
  struct Deadlines {
    uint64_t next = 0;
    std::map<uint64_t, std::function<void()>> expiries;
  };

  VirtualApartment& m_Apartment;
  ApartmentClock m_Clock;
  std::shared_ptr<Deadlines> m_Deadlines = std::make_shared<Deadlines>();
};

}  // namespace kavrel::testing
