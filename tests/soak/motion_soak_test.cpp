// Ten thousand moves on the virtual clock against the controller model:
// absolute moves with the backlash overshoot and nudges, timed moves with the
// backlash pulse, refused moves, and halts at random moments (seeded, so
// every run is the same). After every move no phase is left running, in the
// driver or in the controller; across the run the driver's timers stay the
// ones it made when created, and the program's heap does not grow.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "driver/focuser.h"
#include "errors/driver_error.h"
#include "errors/errors.h"
#include "live_allocations.h"
#include "platform/platform_services.h"
#include "platform/testing/memory_profile.h"
#include "platform/testing/model_serial.h"
#include "platform/testing/virtual_apartment.h"
#include "simulator/controller_model.h"
#include "timer_census.h"

namespace kavrel::soak {
namespace {

using namespace std::chrono_literals;
using Settings = std::map<std::string, std::string>;

// The driver makes its four timers when created, in this order.
constexpr size_t kAbsTimer = 0;
constexpr size_t kPulseTimer = 1;
constexpr size_t kBacklashPause = 2;
constexpr size_t kNudgeTimer = 3;
constexpr size_t kDriverTimers = 4;

class SoakServices : public PlatformServices {
 public:
  explicit SoakServices(ControllerModel& model) : m_Model(model) {}

  Apartment& GetApartment() override { return census; }
  std::unique_ptr<HelperSerial> CreateSerial() override {
    auto serial = std::make_unique<testing::ModelSerial>(m_Model, [this] { return clock.Now(); });
    port = serial.get();
    return serial;
  }
  std::unique_ptr<HelperProfile> CreateProfile() override {
    return std::make_unique<testing::MemoryProfile>(store);
  }
  SetupPresenter* GetSetupPresenter() override { return nullptr; }

  testing::VirtualApartment clock;
  TimerCensus census{clock};
  std::shared_ptr<testing::MemoryProfileStore> store =
      std::make_shared<testing::MemoryProfileStore>();
  testing::ModelSerial* port = nullptr;

 private:
  ControllerModel& m_Model;
};

struct SoakPlan {
  ControllerConfig controller;
  std::vector<Settings> sessions;  // linked in turn, each for a share of the moves
  int moves = 0;
  // Largest step of a move from where the focuser is (absolute), or largest
  // pulse (timed), and the latest moment of a halt after the move began.
  int32_t reach = 0;
  std::chrono::milliseconds latestHalt{0};
  std::vector<size_t> phasesToHalt;  // every one of these must be running at some halt
};

// A small deterministic generator of our own use; mt19937's sequence is fixed
// by the standard, unlike the distributions.
class Dice {
 public:
  explicit Dice(uint32_t seed) : m_Engine(seed) {}
  int64_t Below(int64_t count) { return static_cast<int64_t>(m_Engine() % count); }
  int64_t Between(int64_t lowest, int64_t highest) { return lowest + Below(highest - lowest + 1); }

 private:
  std::mt19937 m_Engine;
};

class Soak {
 public:
  explicit Soak(const SoakPlan& plan)
      : m_Plan(plan), m_Model(plan.controller), m_Services(m_Model), m_Dice(14) {}

  void Run() {
    auto focuser = std::make_unique<Focuser>(m_Services);
    ASSERT_EQ(m_Services.census.Created(), kDriverTimers);
    const auto rounds = static_cast<int>(2 * m_Plan.sessions.size());
    ASSERT_EQ(m_Plan.moves % rounds, 0) << "the moves share out evenly over the sessions";
    const int perSession = m_Plan.moves / rounds;
    std::optional<LiveAllocations> baseline;
    int moves = 0;
    // Every session twice; the heap is compared from the end of the first round on.
    for (size_t round = 0; round < 2 * m_Plan.sessions.size(); ++round) {
      const Settings& settings = m_Plan.sessions[round % m_Plan.sessions.size()];
      for (const auto& [key, value] : settings) m_Services.store->Store(key, value);
      focuser->Link(true);
      for (int move = 0; move < perSession; ++move, ++moves) {
        OneMove(*focuser);
        if (::testing::Test::HasFatalFailure() || ::testing::Test::HasNonfatalFailure()) return;
      }
      focuser->Link(false);
      ForgetLogs();
      EXPECT_EQ(m_Services.census.Alive(), kDriverTimers) << "after move " << moves;
      EXPECT_EQ(m_Services.census.Created(), kDriverTimers) << "after move " << moves;
      if (round + 1 == m_Plan.sessions.size()) baseline = CurrentAllocations();
      if (baseline) {
        const LiveAllocations now = CurrentAllocations();
        EXPECT_EQ(now.blocks, baseline->blocks) << "heap blocks after move " << moves;
        EXPECT_EQ(now.bytes, baseline->bytes) << "heap bytes after move " << moves;
      }
    }
    EXPECT_EQ(moves, m_Plan.moves);
    EXPECT_TRUE(m_Services.clock.Errors().empty())
        << m_Services.clock.Errors().front().Description();
    for (const size_t phase : m_Plan.phasesToHalt) {
      EXPECT_GT(m_HaltsIn[phase], 0) << "no halt came while timer " << phase << " ran";
    }
    EXPECT_GT(m_Refused, 0);
    std::printf("%d moves in %lld s of virtual time: %d refused, %d halted (", moves,
                static_cast<long long>(m_Services.clock.Now().count() / 1000000), m_Refused,
                m_Halts);
    for (const auto& [phase, count] : m_HaltsIn) std::printf(" timer %zu: %d", phase, count);
    std::printf(" ); heap %zu blocks, %zu bytes\n", CurrentAllocations().blocks,
                CurrentAllocations().bytes);
  }

 private:
  void OneMove(Focuser& focuser) {
    const int64_t kind = m_Dice.Below(40);
    if (kind == 0) {
      // Out of range: refused at once, nothing starts.
      const int32_t beyond =
          focuser.Absolute() ? focuser.MaxStep() + 1 : -(focuser.MaxIncrement() + 1);
      EXPECT_THROW(focuser.Move(beyond), DriverError);
      ++m_Refused;
    } else {
      focuser.Move(NextTarget(focuser));
      if (kind % 3 == 0) HaltLater(focuser);
      ASSERT_TRUE(m_Services.clock.AdvanceUntil([&focuser] { return !focuser.IsMoving(); }, 600s))
          << "a move did not end";
    }
    // Nothing runs once the driver says it has stopped: no timer, no motor.
    EXPECT_TRUE(m_Services.census.EnabledTimers().empty());
    // The model moves on only when told; past its braking delay it must be still.
    m_Services.clock.Advance(50ms);
    m_Model.AdvanceTo(m_Services.clock.Now());
    EXPECT_TRUE(m_Model.Stopped()) << "the controller still runs at " << m_Model.Position();
    if (focuser.Absolute()) {
      EXPECT_EQ(focuser.position(), m_Model.Position());
    }
    ForgetLogs();
  }

  int32_t NextTarget(Focuser& focuser) {
    const int32_t step = static_cast<int32_t>(m_Dice.Between(-m_Plan.reach, m_Plan.reach));
    if (!focuser.Absolute()) return step;
    const int64_t target = static_cast<int64_t>(m_Model.Position()) + step;
    return static_cast<int32_t>(std::clamp<int64_t>(target, 0, focuser.MaxStep()));
  }

  void HaltLater(Focuser& focuser) {
    const auto wait = std::chrono::milliseconds(m_Dice.Below(m_Plan.latestHalt.count()));
    m_Services.clock.AdvanceUntil([] { return false; }, wait);
    for (const size_t phase : m_Services.census.EnabledTimers()) ++m_HaltsIn[phase];
    ++m_Halts;
    focuser.Halt();
    EXPECT_FALSE(focuser.IsMoving()) << "Halt left a phase running";
  }

  // The test doubles log every frame; the driver itself keeps none.
  void ForgetLogs() {
    if (m_Services.port != nullptr) m_Services.port->ClearLog();
    m_Model.ClearLog();
    m_Services.store->log.clear();
  }

  SoakPlan m_Plan;
  ControllerModel m_Model;
  SoakServices m_Services;
  Dice m_Dice;
  std::map<size_t, int> m_HaltsIn;
  int m_Refused = 0;
  int m_Halts = 0;
};

Settings Common(const std::string& finalDirection, const std::string& backlash,
                const std::string& nudge) {
  return {{"Final Direction", finalDirection},
          {"Backlash Enable", backlash},
          {"Backlash Steps", "40"},
          {"Nudge Enable", nudge},
          {"Nudge Max Trys", "3"},
          {"Nudge Range", "2"},
          {"Nudge With Braking", "False"},
          {"Move In Speed", "Fast"},
          {"Move Out Speed", "Medium"}};
}

TEST(MotionSoak, AbsoluteMovesWithBacklashNudgesAndHalts) {
  SoakPlan plan;
  plan.controller.backlash = 10;  // lost motion, so nudges have work to do
  Settings braking = Common("Out", "True", "True");
  braking["Nudge With Braking"] = "True";
  plan.sessions = {Common("In", "True", "True"), braking, Common("In", "False", "True"),
                   Common("Out", "True", "False")};
  plan.moves = 5000;
  plan.reach = 3000;
  plan.latestHalt = 4000ms;
  plan.phasesToHalt = {kAbsTimer, kBacklashPause, kNudgeTimer};
  Soak(plan).Run();
}

TEST(MotionSoak, TimedMovesWithBacklashAndHalts) {
  SoakPlan plan;
  plan.controller.mode = ControllerMode::kTimed;
  plan.sessions = {Common("In", "True", "False"), Common("Out", "True", "False"),
                   Common("In", "False", "False"), Common("Out", "False", "False")};
  plan.moves = 5000;
  plan.reach = 2000;
  plan.latestHalt = 3000ms;
  plan.phasesToHalt = {kPulseTimer, kBacklashPause};
  Soak(plan).Run();
}

}  // namespace
}  // namespace kavrel::soak
