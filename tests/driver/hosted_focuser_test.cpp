// HostedFocuser on a real apartment thread: the Focuser is made, called and
// destroyed there; a failed creation reaches the caller; a Focuser that
// outlives its apartment still goes, on the thread that holds it.
#include "driver/hosted_focuser.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "driver/errors.h"
#include "platform/posix/event_loop/event_loop_apartment.h"
#include "platform/testing/memory_profile.h"
#include "platform/testing/scripted_serial.h"

namespace kavrel {
namespace {

using ::testing::ElementsAre;

// Each entry says on which thread a helper object was made or destroyed.
// Invoke orders the apartment's entries before the caller's next ones.
using ThreadLog = std::vector<std::string>;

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
  ~ThreadLoggingProfile() override { m_Log.push_back("profile destroyed " + Where(m_Apartment)); }

 private:
  const Apartment& m_Apartment;
  ThreadLog& m_Log;
};

class ThreadLoggingServices : public PlatformServices {
 public:
  ThreadLoggingServices(EventLoopApartment& apartment, ThreadLog& log)
      : m_Apartment(apartment), m_Log(log) {}

  Apartment& GetApartment() override { return m_Apartment; }
  std::unique_ptr<HelperSerial> CreateSerial() override {
    m_Log.push_back("serial made " + Where(m_Apartment));
    return std::make_unique<testing::ScriptedSerial>();
  }
  std::unique_ptr<HelperProfile> CreateProfile() override {
    return std::make_unique<ThreadLoggingProfile>(m_Apartment, m_Log);
  }
  SetupPresenter* GetSetupPresenter() override { return nullptr; }

 private:
  EventLoopApartment& m_Apartment;
  ThreadLog& m_Log;
};

TEST(HostedFocuser, MakesCallsAndDestroysTheFocuserOnTheApartment) {
  EventLoopApartment apartment;
  apartment.Start();
  ThreadLog log;
  ThreadLoggingServices services(apartment, log);
  {
    HostedFocuser focuser(services);
    EXPECT_EQ(focuser.Run([&apartment](Focuser&) { return Where(apartment); }), "on the apartment");
    EXPECT_FALSE(focuser.Run([](Focuser& driver) { return driver.Link(); }));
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
  EXPECT_FALSE(third.Run([](Focuser& driver) { return driver.IsMoving(); }));
}

TEST(HostedFocuser, OutlivingItsApartmentRefusesCallsAndStillDestroysTheFocuser) {
  ThreadLog log;
  {
    EventLoopApartment apartment;
    apartment.Start();
    ThreadLoggingServices services(apartment, log);
    HostedFocuser focuser(services);
    apartment.Stop();
    EXPECT_THROW(focuser.Run([](Focuser& driver) { return driver.Link(); }), DriverError);
  }
  EXPECT_THAT(log, ElementsAre("serial made on the apartment", "profile made on the apartment",
                               "profile destroyed elsewhere"));
}

}  // namespace
}  // namespace kavrel
