// The Windows apartment and its timers, on the real clock under Wine: ticks
// run on the apartment thread only while it pumps messages, none after a
// disable (also one already queued), missed ticks do not pile up, work posted
// from another thread runs on the apartment thread, and errors from a Tick
// reach the error sink. Waits are generous; no duration is asserted.
#include "platform/win32/window_apartment.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <atomic>
#include <thread>

#include "errors/errors.h"
#include "message_pump.h"
#include "platform/apartment_calls.h"

namespace kavrel::win32 {
namespace {

using namespace std::chrono_literals;
using kavrel::testing::PumpFor;
using kavrel::testing::PumpQueued;
using kavrel::testing::PumpUntil;

constexpr auto kGenerous = 10s;

TEST(WindowApartmentTest, NewTimerIsDisabledAndSilent) {
  WindowApartment apartment;
  int ticks = 0;
  auto timer = apartment.CreateTimer([&] { ++ticks; });
  timer->Interval(1);
  EXPECT_FALSE(timer->Enabled());
  PumpFor(100ms);
  EXPECT_EQ(ticks, 0);
}

TEST(WindowApartmentTest, TicksRunOnTheApartmentThreadOnlyWhilePumping) {
  WindowApartment apartment;
  int ticks = 0;
  DWORD tickThread = 0;
  auto timer = apartment.CreateTimer([&] {
    ++ticks;
    tickThread = GetCurrentThreadId();
  });
  timer->Interval(5);
  timer->Enabled(true);
  Sleep(100);
  EXPECT_EQ(ticks, 0) << "a tick ran while the thread did not pump";
  ASSERT_TRUE(PumpUntil([&] { return ticks >= 3; }, kGenerous));
  EXPECT_EQ(tickThread, GetCurrentThreadId());
  EXPECT_TRUE(timer->Enabled());
}

TEST(WindowApartmentTest, NoTickAfterDisableEvenWhenOneIsQueued) {
  WindowApartment apartment;
  int ticks = 0;
  auto timer = apartment.CreateTimer([&] { ++ticks; });
  timer->Interval(1);
  timer->Enabled(true);
  Sleep(100);  // a tick message is queued by now
  timer->Enabled(false);
  PumpFor(200ms);
  EXPECT_EQ(ticks, 0);
}

TEST(WindowApartmentTest, ReEnablingDropsTheTickQueuedBefore) {
  WindowApartment apartment;
  int ticks = 0;
  auto timer = apartment.CreateTimer([&] { ++ticks; });
  timer->Interval(1);
  timer->Enabled(true);
  Sleep(100);
  timer->Enabled(false);
  timer->Interval(60000);
  timer->Enabled(true);
  PumpFor(200ms);
  EXPECT_EQ(ticks, 0) << "the tick of the earlier arming ran";
}

TEST(WindowApartmentTest, HandlerThatDisablesItsTimerGetsOneTick) {
  WindowApartment apartment;
  int ticks = 0;
  std::unique_ptr<HelperTimer> timer;
  timer = apartment.CreateTimer([&] {
    ++ticks;
    Sleep(20);  // more ticks fall due meanwhile
    timer->Enabled(false);
  });
  timer->Interval(1);
  timer->Enabled(true);
  ASSERT_TRUE(PumpUntil([&] { return ticks >= 1; }, kGenerous));
  PumpFor(200ms);
  EXPECT_EQ(ticks, 1);
}

TEST(WindowApartmentTest, MissedTicksArriveAsOne) {
  WindowApartment apartment;
  int ticks = 0;
  auto timer = apartment.CreateTimer([&] { ++ticks; });
  timer->Interval(50);
  timer->Enabled(true);
  Sleep(500);  // about ten intervals without pumping
  PumpQueued();
  EXPECT_EQ(ticks, 1);
}

TEST(WindowApartmentTest, ZeroIntervalTicksWheneverTheApartmentIsFree) {
  WindowApartment apartment;
  int ticks = 0;
  std::unique_ptr<HelperTimer> timer;
  timer = apartment.CreateTimer([&] {
    if (++ticks == 3) timer->Enabled(false);
  });
  timer->Interval(0);
  timer->Enabled(true);
  ASSERT_TRUE(PumpUntil([&] { return ticks >= 3; }, kGenerous));
  PumpFor(100ms);
  EXPECT_EQ(ticks, 3);
}

TEST(WindowApartmentTest, ErrorEscapingATickGoesToTheSink) {
  WindowApartment apartment;
  std::vector<DriverError> reported;
  apartment.SetErrorSink([&](const DriverError& error) { reported.push_back(error); });
  std::unique_ptr<HelperTimer> timer;
  timer = apartment.CreateTimer([&] {
    timer->Enabled(false);
    throw DriverError(errors::kSerialTimeout, errors::kSerialSource, "no reply");
  });
  timer->Interval(1);
  timer->Enabled(true);
  ASSERT_TRUE(PumpUntil([&] { return !reported.empty(); }, kGenerous));
  EXPECT_EQ(reported.front().Number(), errors::kSerialTimeout);
  EXPECT_EQ(reported.front().Description(), "no reply");
}

TEST(WindowApartmentTest, InvokeFromAnotherThreadRunsOnTheApartmentThread) {
  WindowApartment apartment;
  const DWORD apartmentThread = GetCurrentThreadId();
  std::atomic<bool> done = false;
  DWORD ranOn = 0;
  bool failedAsPosted = false;
  std::thread caller([&] {
    EXPECT_FALSE(apartment.IsApartmentThread());
    ApartmentQueue queue(apartment);
    ApartmentCalls calls(queue);
    ranOn = calls.WaitUnbounded([] { return GetCurrentThreadId(); });
    try {
      calls.WaitUnbounded([] { throw DriverError(errors::kUnexpected, "test", "posted failure"); });
    } catch (const DriverError& error) {
      failedAsPosted = error.Description() == "posted failure";
    }
    done = true;
  });
  const bool finished = PumpUntil([&] { return done.load(); }, kGenerous);
  caller.join();
  ASSERT_TRUE(finished);
  EXPECT_TRUE(apartment.IsApartmentThread());
  EXPECT_EQ(ranOn, apartmentThread);
  EXPECT_TRUE(failedAsPosted);
}

}  // namespace
}  // namespace kavrel::win32
