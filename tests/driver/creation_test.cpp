// Creation, destruction, the single-instance guard and the members that need
// no controller.
#include <gtest/gtest.h>

#include <atomic>
#include <latch>
#include <optional>
#include <thread>

#include "errors/errors.h"
#include "support/focuser_fixture.h"

namespace kavrel::testing {
namespace {

class Creation : public FocuserFixture {};

TEST_F(Creation, ANewObjectReadsItsDefaultsWithoutTouchingThePort) {
  Focuser& driver = Driver();
  EXPECT_FALSE(driver.Link());
  EXPECT_FALSE(driver.Absolute());
  EXPECT_EQ(driver.MaxIncrement(), 0);
  EXPECT_EQ(driver.MaxStep(), 0);
  EXPECT_FALSE(driver.TempComp());
  EXPECT_FALSE(driver.TempCompAvailable());
  EXPECT_FALSE(driver.IsMoving());
  EXPECT_TRUE(Serial().Events().empty());
}

TEST_F(Creation, RegistersWithTheProfileStoreAtEveryCreation) {
  Driver();
  focuser.reset();
  Driver();
  using Kind = ProfileOperation::Kind;
  const std::vector<ProfileOperation> once = {{Kind::DeviceType, "Focuser", ""},
                                              {Kind::Register, "Kavrel.focuser", "Kavrel"}};
  std::vector<ProfileOperation> twice = once;
  twice.insert(twice.end(), once.begin(), once.end());
  EXPECT_EQ(services.store->log, twice);
}

TEST_F(Creation, ASecondObjectIsRefusedUntilTheFirstIsGone) {
  Driver();
  TestServices otherServices;
  ExpectDriverError([&] { Focuser second(otherServices); }, 425, "Kavrel",
                    "Invalid object use: Only one program can use this Focuser.");
  EXPECT_FALSE(Driver().Link());  // the first object is not affected
  focuser.reset();
  EXPECT_NO_THROW(Focuser again(otherServices));
}

// A host of several focusers names each; one Focuser per name, the unnamed
// one (every host of one focuser, the COM server among them) apart from them.
TEST_F(Creation, EachNamedInstanceIsGuardedOnItsOwn) {
  const auto named = [](const std::string& instance) {
    FocuserOptions options;
    options.instance = instance;
    return options;
  };
  Driver();
  TestServices guideServices;
  TestServices otherServices;
  std::optional<Focuser> guide(std::in_place, guideServices, named("guide"));
  ExpectDriverError([&] { Focuser second(otherServices, named("guide")); }, 425, "Kavrel",
                    "Invalid object use: Only one program can use this Focuser.");
  EXPECT_NO_THROW(Focuser finder(otherServices, named("finder")));
  ExpectDriverError([&] { Focuser unnamed(otherServices); }, 425, "Kavrel",
                    "Invalid object use: Only one program can use this Focuser.");
  guide.reset();
  EXPECT_NO_THROW(Focuser again(otherServices, named("guide")));
}

TEST_F(Creation, ACreationThatFailsReleasesTheGuard) {
  const std::vector<std::function<void(TestServices&)>> failures = {
      [](TestServices& s) { s.failSerialCreation = true; },
      [](TestServices& s) { s.store->failDeviceType = true; },
      [](TestServices& s) { s.store->failRegister = true; },
  };
  for (const auto& fail : failures) {
    TestServices failing;
    fail(failing);
    EXPECT_THROW(Focuser refused(failing), DriverError);
    TestServices healthy;
    EXPECT_NO_THROW(Focuser created(healthy));
  }
}

TEST_F(Creation, ConcurrentCreationsLetExactlyOneThrough) {
  constexpr int kThreads = 8;
  std::vector<std::unique_ptr<TestServices>> perThread;
  for (int index = 0; index < kThreads; ++index)
    perThread.push_back(std::make_unique<TestServices>());
  std::vector<std::unique_ptr<Focuser>> created(kThreads);
  std::atomic<int> refused{0};
  std::latch start(kThreads);
  std::vector<std::thread> threads;
  for (int index = 0; index < kThreads; ++index) {
    threads.emplace_back([&, index] {
      start.arrive_and_wait();
      try {
        created[index] = std::make_unique<Focuser>(*perThread[index]);
      } catch (const DriverError& error) {
        if (error.Number() == 425) ++refused;
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(refused.load(), kThreads - 1);
}

TEST_F(Creation, NotImplementedMembersFailWithTheirExactTexts) {
  Focuser& driver = Driver();
  const int32_t number = errors::kNotImplemented;
  const std::string source = "Kavrel Focuser Driver";
  ExpectDriverError([&] { driver.StepSize(); }, number, source,
                    "Property StepSize  is not implemented in this driver.");
  ExpectDriverError([&] { driver.Temperature(); }, number, source,
                    "Property Temperature is not implemented in this driver.");
  for (bool newVal : {true, false}) {
    ExpectDriverError([&] { driver.TempComp(newVal); }, number, source,
                      "Property TempComp is not implemented in this driver.");
  }
  EXPECT_FALSE(driver.TempComp());
  EXPECT_EQ(number, -2147220480);
}

std::vector<SerialOperation> Operations(const std::vector<SerialEvent>& events) {
  std::vector<SerialOperation> operations;
  for (const SerialEvent& event : events) operations.push_back(event.operation);
  return operations;
}

TEST_F(Creation, DestroyingALinkedObjectClosesThePortEvenWhenClosingFails) {
  LinkAbsolute();
  Serial().Fail(SerialOperation::Close, InjectedSerialFailure("close"));
  const auto log = Serial().SharedEvents();
  EXPECT_NO_THROW(focuser.reset());
  EXPECT_EQ(Operations(*log),
            (std::vector<SerialOperation>{SerialOperation::Clear, SerialOperation::Close}));
  TestServices otherServices;
  EXPECT_NO_THROW(Focuser again(otherServices));  // the guard is free
}

TEST_F(Creation, DestroyingAnUnlinkedObjectSendsNothing) {
  const auto log = Serial().SharedEvents();
  focuser.reset();
  EXPECT_TRUE(log->empty());
}

TEST_F(Creation, DecimalToHexIsOpenToClients) {
  EXPECT_EQ(Driver().DecimalToHex(4000, 4), "0FA0");
  EXPECT_EQ(Driver().DecimalToHex(-40, 4), "FFFFFFD8");
}

}  // namespace
}  // namespace kavrel::testing
