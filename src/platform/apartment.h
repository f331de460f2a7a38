// The one thread that owns a Focuser. Every member call and every Tick runs on
// it, one at a time; other threads hand work over with Post (or Invoke, which
// waits for the result or the error). Timers are created from it.
#pragma once

#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <type_traits>

#include "driver/driver_error.h"
#include "driver/errors.h"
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

  // Where errors escaping a Tick or posted work go. Without a sink they are dropped.
  void SetErrorSink(ErrorSink sink);
  void ReportError(const DriverError& error);

 private:
  std::mutex m_SinkMutex;
  ErrorSink m_ErrorSink;
};

// Runs `work` on the apartment and waits for it; its result or error is handed
// back to the caller. On the apartment thread itself it runs at once.
template <class Work>
auto Invoke(Apartment& apartment, Work&& work) -> std::invoke_result_t<Work&> {
  using Result = std::invoke_result_t<Work&>;
  if (apartment.IsApartmentThread()) return work();
  auto task = std::make_shared<std::packaged_task<Result()>>(std::forward<Work>(work));
  std::future<Result> result = task->get_future();
  apartment.Post([task] { (*task)(); });
  try {
    return result.get();
  } catch (const std::future_error&) {
    // The work was dropped unrun: the apartment stopped.
    throw DriverError(errors::kUnexpected, errors::kComponentSource,
                      "The driver's thread has stopped; the call was not carried out.");
  }
}

}  // namespace kavrel
