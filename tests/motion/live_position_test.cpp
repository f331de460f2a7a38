// The live position during an absolute move, on the controller model and the
// virtual clock: with the option on, every poll that finds the motor running
// also reads GP, so `position` follows the focuser; with it off the wire is
// the driver's own, GI alone.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "driver/focuser.h"
#include "platform/forwarding_serial.h"
#include "platform/testing/model_serial.h"
#include "platform/testing/paced_model_serial.h"
#include "platform/testing/test_services.h"
#include "simulator/controller_model.h"

namespace kavrel::testing {
namespace {

using namespace std::chrono_literals;

ControllerConfig SlowFocuserAt(int32_t start) {
  ControllerConfig config;
  config.startPosition = start;  // slow speed: 200 steps a second
  return config;
}

struct ModelRig {
  explicit ModelRig(bool live, ControllerConfig config = SlowFocuserAt(1000)) : model(config) {
    auto serial = std::make_unique<ModelSerial>(model, [this] { return services.apartment.Now(); });
    port = serial.get();
    services.nextSerial = std::move(serial);
    FocuserOptions options;
    options.readPositionWhileMoving = live;
    focuser = std::make_unique<Focuser>(services, options);
    focuser->Link(true);
    port->ClearLog();
  }

  // position() after every poll until the move ends (no traffic of its own
  // while moving), with the model's position at that moment.
  struct Sample {
    int32_t reported;
    int32_t actual;
  };
  std::vector<Sample> MoveAndSample(int32_t target) {
    focuser->Move(target);
    std::vector<Sample> samples;
    while (focuser->IsMoving()) {
      services.apartment.Advance(500ms);
      if (focuser->IsMoving()) samples.push_back({focuser->position(), model.Position()});
    }
    return samples;
  }

  TestServices services;
  ControllerModel model;
  ModelSerial* port = nullptr;
  std::unique_ptr<Focuser> focuser;
};

// The frames sent, without the GP that follows a GI answered "still moving".
std::vector<std::string> WithoutLiveReads(const std::vector<SerialEvent>& events) {
  std::vector<std::string> frames;
  std::string lastSent;
  std::string lastReply;
  for (const SerialEvent& event : events) {
    if (event.operation == SerialOperation::Receive) {
      lastReply = lastSent == ":GI#" ? event.text : std::string();
      continue;
    }
    if (event.operation != SerialOperation::Transmit) continue;
    lastSent = event.text;
    if (event.text == ":GP#" && lastReply == "01#") continue;
    frames.push_back(event.text);
    lastReply.clear();
  }
  return frames;
}

TEST(LivePosition, EveryPollThatFindsTheMotorRunningReadsThePosition) {
  ModelRig rig(true);
  const std::vector<ModelRig::Sample> samples = rig.MoveAndSample(2000);  // 5 s at 200 steps/s
  ASSERT_GE(samples.size(), 8u);
  int32_t previous = 1000;
  for (const ModelRig::Sample& sample : samples) {
    EXPECT_EQ(sample.reported, sample.actual);
    EXPECT_GT(sample.reported, previous);  // live, not the start position
    previous = sample.reported;
  }
  // Per poll: GI, then GP while the reply was not "00"; the last poll is GI alone.
  std::vector<std::string> polls = rig.port->Frames();
  polls.erase(polls.begin(), std::find(polls.begin(), polls.end(), ":FG#") + 1);
  ASSERT_EQ(polls.size() % 2, 1u);
  for (size_t index = 0; index + 1 < polls.size(); index += 2) {
    EXPECT_EQ(polls[index], ":GI#");
    EXPECT_EQ(polls[index + 1], ":GP#");
  }
  EXPECT_EQ(polls.back(), ":GI#");
  EXPECT_EQ(rig.focuser->position(), 2000);
}

TEST(LivePosition, OffTheWireIsTheDriversOwnAndThePositionStaysWhereTheMoveStarted) {
  // Backlash and nudging too, so that every poll timer is seen.
  const auto run = [](bool live) {
    ModelRig rig(live);
    rig.services.store->Store("Final Direction", "In");
    rig.services.store->Store("Backlash Enable", "True");
    rig.services.store->Store("Backlash Steps", "40");
    rig.services.store->Store("Nudge Enable", "True");
    rig.services.store->Store("Nudge Max Trys", "2");
    rig.focuser->Link(false);
    rig.focuser->Link(true);
    rig.port->ClearLog();
    const auto samples = rig.MoveAndSample(1500);
    return std::pair{rig.port->Events(), samples};
  };
  const auto [offEvents, offSamples] = run(false);
  const auto [onEvents, onSamples] = run(true);
  const std::vector<std::string> off = WithoutLiveReads(offEvents);
  const std::vector<std::string> on = WithoutLiveReads(onEvents);
  // The move's own GP before it starts, and the nudge's after the correction.
  EXPECT_EQ(std::count(off.begin(), off.end(), ":GP#"), 2);
  EXPECT_EQ(on, off);
  size_t onFrames = 0;
  for (const SerialEvent& event : onEvents) {
    onFrames += event.operation == SerialOperation::Transmit ? 1 : 0;
  }
  EXPECT_EQ(onFrames, off.size() + 5);  // five polls of the 540-step first leg found it running
  for (const ModelRig::Sample& sample : offSamples) EXPECT_EQ(sample.reported, 1000);
  ASSERT_FALSE(onSamples.empty());
  EXPECT_NE(onSamples.front().reported, 1000);
}

// Backlash Out from 100 to 10 overshoots to -10 on a focuser whose counter
// runs past 0: every live read of the first leg below zero gets the eight-digit
// form SN carried, and the move runs both legs to its end.
TEST(LivePosition, AnOvershootBelowZeroReadsAsTheNegativePositionSnSent) {
  ControllerConfig config = SlowFocuserAt(100);
  config.inwardStop = -1000;
  config.slowSpeed = 30;  // the 110 steps of the first leg take seven polls
  ModelRig rig(true, config);
  rig.services.store->Store("Final Direction", "Out");
  rig.services.store->Store("Backlash Enable", "True");
  rig.services.store->Store("Backlash Steps", "20");
  rig.focuser->Link(false);
  rig.focuser->Link(true);
  rig.port->ClearLog();
  rig.focuser->Move(10);
  int32_t lowest = 0;
  while (rig.focuser->IsMoving()) {
    rig.services.apartment.Advance(500ms);
    // Each poll of the first leg that finds the motor running reads it.
    if (rig.model.Target() < 0 && rig.model.MotorRunning()) {
      EXPECT_EQ(rig.focuser->position(), rig.model.Position());
      lowest = std::min(lowest, rig.focuser->position());
    }
  }
  ASSERT_TRUE(rig.services.apartment.Errors().empty());
  EXPECT_LT(lowest, 0);
  const std::vector<SerialEvent>& events = rig.port->Events();
  EXPECT_TRUE(std::any_of(events.begin(), events.end(), [](const SerialEvent& event) {
    return event.operation == SerialOperation::Receive && event.text.starts_with("FFFFFFF");
  }));
  const std::vector<std::string> frames = rig.port->Frames();
  EXPECT_EQ(std::count(frames.begin(), frames.end(), ":SNFFFFFFF6#"), 1);
  EXPECT_EQ(std::count(frames.begin(), frames.end(), ":SN000A#"), 1);
  EXPECT_EQ(std::count(frames.begin(), frames.end(), ":FQ#"), 0);
  EXPECT_EQ(rig.model.Position(), 10);
  EXPECT_EQ(rig.focuser->position(), 10);
}

// Hands on every reply but the `which`-th reply to GP, which it replaces with
// `garbled`; what follows the garbled reply's first "#" stays in the buffer
// until the driver clears it, as bytes left on a real line would.
class GarblingSerial : public ForwardingSerial {
 public:
  GarblingSerial(std::unique_ptr<HelperSerial> inner, int which, std::string garbled)
      : ForwardingSerial(std::move(inner)), m_Which(which), m_Garbled(std::move(garbled)) {}

  void ClearBuffers() override {
    m_Left.clear();
    ForwardingSerial::ClearBuffers();
  }
  void Transmit(const std::string& text) override {
    m_LastFrame = text;
    ForwardingSerial::Transmit(text);
  }
  std::string ReceiveTerminated(const std::string& terminator) override {
    if (!m_Left.empty()) return Take(m_Left, terminator);
    std::string reply = ForwardingSerial::ReceiveTerminated(terminator);
    if (m_LastFrame == ":GP#" && ++m_GpReplies == m_Which) {
      std::string garbled = m_Garbled;
      return Take(garbled, terminator);
    }
    return reply;
  }
  bool Garbled() const { return m_GpReplies >= m_Which; }

 private:
  std::string Take(std::string& bytes, const std::string& terminator) {
    const size_t end = bytes.find(terminator);
    const size_t length = end == std::string::npos ? bytes.size() : end + terminator.size();
    std::string taken = bytes.substr(0, length);
    m_Left = bytes.substr(length);
    return taken;
  }

  int m_Which;
  std::string m_Garbled;
  std::string m_LastFrame;
  std::string m_Left;
  int m_GpReplies = 0;
};

TEST(LivePosition, AGarbledReplyMidMoveOnlyLeavesThePositionWhereItWas) {
  const char* const garbles[] = {
      "#",           // nothing but the terminator
      "0X1F#",       // noise in the digits
      "ff#",         // lower case
      "100000000#",  // beyond 32 bits
      "07\x8A#00#",  // a broken reply with a stray "stopped" behind it
  };
  for (const char* garbled : garbles) {
    SCOPED_TRACE(garbled);
    TestServices services;
    ControllerModel model(SlowFocuserAt(1000));
    auto modelSerial =
        std::make_unique<ModelSerial>(model, [&] { return services.apartment.Now(); });
    ModelSerial* wire = modelSerial.get();
    // The link's GP and the move's own come first; the fourth is the second live read.
    auto garbling = std::make_unique<GarblingSerial>(std::move(modelSerial), 4, garbled);
    GarblingSerial* port = garbling.get();
    services.nextSerial = std::move(garbling);
    FocuserOptions options;
    options.readPositionWhileMoving = true;
    Focuser focuser(services, options);
    focuser.Link(true);
    focuser.Move(2000);  // 5 s at 200 steps a second
    int32_t beforeGarble = 0;
    bool sawKept = false;
    while (focuser.IsMoving()) {
      const bool garbledBefore = port->Garbled();
      services.apartment.Advance(500ms);
      ASSERT_TRUE(services.apartment.Errors().empty())
          << services.apartment.Errors().front().Description();
      // The driver is told the motor stopped only once it has.
      if (!focuser.IsMoving()) {
        EXPECT_EQ(model.Position(), 2000);
      }
      if (!garbledBefore && port->Garbled()) {
        EXPECT_EQ(focuser.position(), beforeGarble);
        sawKept = true;
      } else if (focuser.IsMoving()) {
        beforeGarble = focuser.position();
      }
    }
    EXPECT_TRUE(sawKept);
    const std::vector<std::string> frames = wire->Frames();
    EXPECT_EQ(std::count(frames.begin(), frames.end(), ":FQ#"), 0);
    EXPECT_EQ(focuser.position(), 2000);
  }
}

// At 9600 baud a poll with its position read is GI + GP out (8 bytes) and
// their replies back (8 bytes): the two round trips take about 17 ms of the
// 500 ms between polls.
TEST(LivePosition, APollWithItsPositionReadTakesAFewPercentOfA9600BaudLine) {
  TestServices services;
  ControllerModel model(SlowFocuserAt(1000));
  services.nextSerial = std::make_unique<PacedModelSerial>(model, services.apartment, 9600,
                                                           DrainBehaviour::kWaitsForTheLine);
  FocuserOptions options;
  options.readPositionWhileMoving = true;
  Focuser focuser(services, options);
  focuser.Link(true);
  focuser.Move(2000);
  services.apartment.Advance(1s);  // into the move
  model.ClearLog();
  services.apartment.Advance(500ms);  // one poll
  const std::vector<FrameLogEntry>& log = model.Log();
  std::vector<std::string> frames;
  for (const FrameLogEntry& entry : log) frames.push_back(entry.frame);
  ASSERT_EQ(frames, (std::vector<std::string>{":GI#", "01#", ":GP#", frames[3]}));
  // From the moment GI was handed over (4 bytes before it arrived) to the position's reply.
  const auto start = log[0].time - std::chrono::microseconds(4167);
  const auto end = log[3].time + std::chrono::microseconds(5 * 1042);
  EXPECT_LT(end - start, 20ms);
  EXPECT_GT(end - start, 15ms);
}

}  // namespace
}  // namespace kavrel::testing
