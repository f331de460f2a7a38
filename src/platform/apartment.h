// The one thread that owns a Focuser. Every member call and every Tick runs on
// it, one at a time; other threads hand work over with Post (front ends
// through ApartmentCalls, which brings the answer back). Timers are created
// from it.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>

#include "errors/driver_error.h"
#include "platform/helper_timer.h"

namespace kavrel {

class Apartment {
 public:
  using ErrorSink = std::function<void(const DriverError&)>;

  virtual ~Apartment() = default;

  // A new, disabled timer whose Tick runs `tick` on this apartment's thread.
  virtual std::unique_ptr<HelperTimer> CreateTimer(std::function<void()> tick) = 0;
  // Runs `work` on the apartment thread, after the work posted before it.
  virtual void Post(std::function<void()> work) = 0;
  // True when called on the apartment thread.
  virtual bool IsApartmentThread() const = 0;
  // Monotonic time of this apartment (virtual in tests); any thread may read it.
  virtual std::chrono::microseconds Now() const = 0;
  // True once the apartment runs no more work and never will: its loop has
  // ended after a stop. An apartment bound to its owner's thread (a COM
  // object's window, a test's virtual clock) ends only with its owner.
  virtual bool HasEnded() const = 0;
  // Waits until HasEnded. Never on the apartment thread itself.
  virtual void Join() = 0;

  // Where errors escaping a Tick or posted work go. Without a sink they are dropped.
  void SetErrorSink(ErrorSink sink);
  void ReportError(const DriverError& error);

 private:
  std::mutex m_SinkMutex;
  ErrorSink m_ErrorSink;
};

// An apartment that runs on its owner's thread whenever the owner lets it (a
// COM object's message window, a test's virtual clock): it ends only when its
// owner destroys it, so no other thread can wait for its end.
class OwnerThreadApartment : public Apartment {
 public:
  bool HasEnded() const override { return false; }
  void Join() override;
};

}  // namespace kavrel
