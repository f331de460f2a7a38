// Work that HTTP threads hand to the driver's apartment, each caller waiting
// no longer than its own deadline. A caller queued behind a silent controller
// hears "did not answer" once the driver's receive timeout (and a margin) has
// passed since it arrived, not after every transaction ahead of it; its work
// is then skipped when its turn comes. Stop releases every waiter at once and
// skips whatever is still queued, so stopping the server never waits for the
// controller. Work must capture only what outlives this object (shared state
// and the Focuser, which is destroyed on the apartment after the server).
#pragma once

#include <chrono>
#include <condition_variable>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <type_traits>

#include "platform/apartment.h"
#include "platform/wait_clock.h"

namespace kavrel::alpaca {

class ControllerCalls {
 public:
  ControllerCalls(Apartment& apartment, WaitClock& clock, std::chrono::seconds limit);
  ~ControllerCalls() { Stop(); }
  ControllerCalls(const ControllerCalls&) = delete;
  ControllerCalls& operator=(const ControllerCalls&) = delete;

  // Runs `work` on the apartment and hands back its result or error; fails
  // with a 0x500-range error when the deadline passes or the server stops.
  template <class Work>
  auto Run(Work work) -> std::invoke_result_t<Work&> {
    using Result = std::invoke_result_t<Work&>;
    if constexpr (std::is_void_v<Result>) {
      RunErased(std::move(work));
    } else {
      auto result = std::make_shared<std::optional<Result>>();
      RunErased([result, work = std::move(work)]() mutable { result->emplace(work()); });
      return std::move(**result);
    }
  }
  // Queues `work` without waiting for it; skipped once stopped.
  void Post(std::function<void()> work);
  void Stop();

 private:
  struct Shared {
    std::mutex mutex;
    std::condition_variable finished;
    bool stopped = false;
  };
  enum class State { Queued, Running, Finished, Abandoned };
  struct Call {
    State state = State::Queued;
    std::exception_ptr error;
  };

  void RunErased(std::function<void()> work);

  Apartment& m_Apartment;
  WaitClock& m_Clock;
  std::chrono::seconds m_Limit;
  std::shared_ptr<Shared> m_Shared = std::make_shared<Shared>();
};

// What a caller hears when the server stops while it waits.
DriverError ServerStopping();

}  // namespace kavrel::alpaca
