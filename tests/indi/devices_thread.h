// The devices' thread of a test that runs them as `kavrel indi` does: a
// WaitingCaller, whose deadlines go by the test's manual clock, run on a
// thread of its own from Start until Stop.
#pragma once

#include <functional>
#include <future>
#include <thread>

#include "platform/apartment_calls.h"
#include "platform/testing/manual_wait_clock.h"

namespace kavrel::indi::testing {

class DevicesThread {
 public:
  explicit DevicesThread(kavrel::testing::ManualWaitClock& clock) : m_Caller(clock) {}
  ~DevicesThread() { Stop(); }
  DevicesThread(const DevicesThread&) = delete;
  DevicesThread& operator=(const DevicesThread&) = delete;

  WaitingCaller& Caller() { return m_Caller; }
  // Once the devices are built, so that nothing they post runs before.
  void Start() {
    m_Thread = std::thread([this] { m_Caller.RunUntil([this] { return m_Ended; }); });
  }
  // Runs `work` on the devices' thread and returns once it has run, with
  // everything the thread had before it.
  void Run(const std::function<void()>& work) {
    std::promise<void> ran;
    m_Caller.Post([&] {
      work();
      ran.set_value();
    });
    ran.get_future().wait();
  }
  void Stop() {
    if (!m_Thread.joinable()) return;
    Run([this] { m_Ended = true; });
    m_Thread.join();
  }

 private:
  WaitingCaller m_Caller;
  bool m_Ended = false;  // the devices' thread only
  std::thread m_Thread;
};

}  // namespace kavrel::indi::testing
