// HostedFocuser on a real apartment thread: the Focuser is made, called and
// destroyed there; a failed creation reaches the caller; a Focuser that
// outlives its apartment still goes, on the thread that holds it, and never
// while the apartment's loop still runs work that may use it.
#include "driver/hosted_focuser.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "errors/errors.h"
#include "platform/posix/event_loop/event_loop_apartment.h"
#include "platform/testing/memory_profile.h"
#include "platform/testing/scripted_serial.h"

namespace kavrel {
namespace {

using ::testing::ElementsAre;

// Each entry says on which thread a helper object was made or destroyed.
// A call's wait orders the apartment's entries before the caller's next ones.
using ThreadLog = std::vector<std::string>;

// What a piece of work on the apartment sees of the thread destroying the
// HostedFocuser: the Focuser's profile going, or that thread waiting for the
// loop's end.
struct Witness {
  void Set(bool Witness::*flag) {
    {
      std::lock_guard lock(mutex);
      this->*flag = true;
    }
    changed.notify_all();
  }
  void WaitFor(const std::function<bool()>& condition) {
    std::unique_lock lock(mutex);
    changed.wait(lock, condition);
  }
  std::mutex mutex;
  std::condition_variable changed;
  bool inHand = false;
  bool profileDestroyed = false;
  bool joinEntered = false;
};

// The event loop apartment, telling the witness when someone waits for its end.
class JoinWatchingApartment : public Apartment {
 public:
  JoinWatchingApartment(EventLoopApartment& inner, Witness& witness)
      : m_Inner(inner), m_Witness(witness) {}
  std::unique_ptr<HelperTimer> CreateTimer(std::function<void()> tick) override {
    return m_Inner.CreateTimer(std::move(tick));
  }
  void Post(std::function<void()> work) override { m_Inner.Post(std::move(work)); }
  bool IsApartmentThread() const override { return m_Inner.IsApartmentThread(); }
  std::chrono::microseconds Now() const override { return m_Inner.Now(); }
  bool HasEnded() const override { return m_Inner.HasEnded(); }
  void Join() override {
    m_Witness.Set(&Witness::joinEntered);
    m_Inner.Join();
  }

 private:
  EventLoopApartment& m_Inner;
  Witness& m_Witness;
};

std::string Where(const Apartment& apartment) {
  return apartment.IsApartmentThread() ? "on the apartment" : "elsewhere";
}

class ThreadLoggingProfile : public testing::MemoryProfile {
 public:
  ThreadLoggingProfile(const Apartment& apartment, ThreadLog& log)
      : MemoryProfile(std::make_shared<testing::MemoryProfileStore>()),
        m_Apartment(apartment),
        m_Log(log) {
    m_Log.push_back("profile made " + Where(m_Apartment));
  }
  ~ThreadLoggingProfile() override {
    m_Log.push_back("profile destroyed " + Where(m_Apartment));
    if (m_Witness) m_Witness->Set(&Witness::profileDestroyed);
  }
  Witness* m_Witness = nullptr;

 private:
  const Apartment& m_Apartment;
  ThreadLog& m_Log;
};

class ThreadLoggingServices : public PlatformServices {
 public:
  ThreadLoggingServices(Apartment& apartment, ThreadLog& log, Witness* witness = nullptr)
      : m_Apartment(apartment), m_Log(log), m_Witness(witness) {}

  Apartment& GetApartment() override { return m_Apartment; }
  std::unique_ptr<HelperSerial> CreateSerial() override {
    m_Log.push_back("serial made " + Where(m_Apartment));
    return std::make_unique<testing::ScriptedSerial>();
  }
  std::unique_ptr<HelperProfile> CreateProfile() override {
    auto profile = std::make_unique<ThreadLoggingProfile>(m_Apartment, m_Log);
    profile->m_Witness = m_Witness;
    return profile;
  }
  SetupPresenter* GetSetupPresenter() override { return nullptr; }

 private:
  Apartment& m_Apartment;
  ThreadLog& m_Log;
  Witness* m_Witness;
};

TEST(HostedFocuser, MakesCallsAndDestroysTheFocuserOnTheApartment) {
  EventLoopApartment apartment;
  apartment.Start();
  ThreadLog log;
  ThreadLoggingServices services(apartment, log);
  {
    HostedFocuser focuser(services);
    EXPECT_EQ(focuser.Wait([&apartment](Focuser&) { return Where(apartment); }),
              "on the apartment");
    EXPECT_FALSE(focuser.Wait([](Focuser& driver) { return driver.Link(); }));
  }
  EXPECT_THAT(log, ElementsAre("serial made on the apartment", "profile made on the apartment",
                               "profile destroyed on the apartment"));
  apartment.Stop();
}

TEST(HostedFocuser, ASecondOneFailsWhileTheFirstStandsAndWorksOnceItIsGone) {
  EventLoopApartment apartment;
  apartment.Start();
  ThreadLog log;
  ThreadLoggingServices services(apartment, log);
  {
    HostedFocuser first(services);
    try {
      HostedFocuser second(services);
      ADD_FAILURE() << "a second Focuser was made while the first stood";
    } catch (const DriverError& error) {
      EXPECT_EQ(error.Number(), errors::kInUse);
    }
  }
  HostedFocuser third(services);
  EXPECT_FALSE(third.Wait([](Focuser& driver) { return driver.IsMoving(); }));
}

TEST(HostedFocuser, OutlivingItsApartmentRefusesCallsAndStillDestroysTheFocuser) {
  ThreadLog log;
  {
    EventLoopApartment apartment;
    apartment.Start();
    ThreadLoggingServices services(apartment, log);
    HostedFocuser focuser(services);
    apartment.Stop();
    EXPECT_THROW(focuser.Wait([](Focuser& driver) { return driver.Link(); }), DriverError);
  }
  EXPECT_THAT(log, ElementsAre("serial made on the apartment", "profile made on the apartment",
                               "profile destroyed elsewhere"));
}

// The apartment is stopped while a piece of work is in hand, then the
// HostedFocuser is destroyed: the Focuser must outlive that work (it goes
// only once the loop has ended), whichever of the two the host ends first.
TEST(HostedFocuser, DestroyedAfterItsApartmentStoppedItWaitsForTheWorkInHand) {
  ThreadLog log;
  Witness witness;
  EventLoopApartment loop;
  JoinWatchingApartment apartment(loop, witness);
  loop.Start();
  ThreadLoggingServices services(apartment, log, &witness);
  auto focuser = std::make_unique<HostedFocuser>(services);
  bool focuserAliveThroughout = false;
  loop.Post([&] {
    witness.Set(&Witness::inHand);
    witness.WaitFor([&] { return witness.profileDestroyed || witness.joinEntered; });
    std::lock_guard lock(witness.mutex);
    focuserAliveThroughout = !witness.profileDestroyed;
  });
  witness.WaitFor([&] { return witness.inHand; });
  loop.Stop();
  focuser.reset();
  EXPECT_TRUE(focuserAliveThroughout) << "the Focuser was destroyed under the work in hand";
  EXPECT_TRUE(loop.HasEnded());
  EXPECT_THAT(log, ElementsAre("serial made on the apartment", "profile made on the apartment",
                               "profile destroyed elsewhere"));
}

}  // namespace
}  // namespace kavrel
