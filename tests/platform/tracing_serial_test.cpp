#include "platform/tracing_serial.h"

#include <gtest/gtest.h>

#include "platform/testing/scripted_serial.h"

namespace kavrel {
namespace {

using namespace std::chrono_literals;

TEST(TracingSerial, ReportsSentFramesAndRepliesInOrderWithTheirTimes) {
  auto inner = std::make_unique<testing::ScriptedSerial>(testing::ReplyTable({{":GP#", "0FA0#"}}));
  inner->Connected(true);
  std::chrono::microseconds now = 5ms;
  WireRecorder recorder(3);
  TracingSerial serial(
      std::move(inner), [&] { return now; },
      [&](const WireEvent& event) { recorder.Record(event); });
  serial.Transmit(":GP#");
  now = 7ms;
  EXPECT_EQ(serial.ReceiveTerminated("#"), "0FA0#");
  serial.Transmit(":FQ#");
  serial.Transmit(":FS#");
  const std::vector<WireEvent> events = recorder.Events();
  ASSERT_EQ(events.size(), 3u);  // the oldest fell out
  EXPECT_EQ(events[0].text, "0FA0#");
  EXPECT_EQ(events[0].direction, WireEvent::Direction::Received);
  EXPECT_EQ(events[0].time, 7ms);
  EXPECT_EQ(recorder.EventsSince(7ms).size(), 3u);
  EXPECT_TRUE(recorder.EventsSince(8ms).empty());
}

TEST(TracingSerial, AFailedSendOrReceiveIsReportedWithItsReasonAndPassedOn) {
  auto inner = std::make_unique<testing::ScriptedSerial>();
  inner->Connected(true);
  inner->Fail(testing::SerialOperation::Transmit, testing::InjectedSerialFailure("send"));
  std::vector<WireEvent> reported;
  TracingSerial serial(
      std::move(inner), [] { return 3us; },
      [&](const WireEvent& event) { reported.push_back(event); });
  EXPECT_THROW(serial.Transmit(":GM#"), DriverError);
  EXPECT_THROW(serial.ReceiveTerminated("#"), DriverError);
  ASSERT_EQ(reported.size(), 2u);
  EXPECT_EQ(reported[0].direction, WireEvent::Direction::Sent);
  EXPECT_EQ(reported[0].text, ":GM#");
  EXPECT_EQ(reported[0].failure, "Injected serial failure: send");
  EXPECT_EQ(reported[1].direction, WireEvent::Direction::Received);
  EXPECT_EQ(reported[1].text, "");
  EXPECT_EQ(reported[1].failure, "Timed out waiting for \"#\" from the controller.");
  EXPECT_EQ(reported[1].time, 3us);
}

// A port that remarks on what it set up at open, and hands on what a decorator must not drop.
class RemarkingSerial : public testing::ScriptedSerial {
 public:
  std::chrono::nanoseconds ByteTime() const override { return std::chrono::nanoseconds(1'041'666); }
  void Drain() override { ++drains; }
  std::vector<std::string> TakeNotes() override { return std::exchange(notes, {}); }
  std::vector<std::string> notes{"lowered the latency timer"};
  int drains = 0;
};

TEST(TracingSerial, TellsTheNotesOfThePortAndTheDriverAndPassesTheLineTimingOn) {
  auto inner = std::make_unique<RemarkingSerial>();
  RemarkingSerial& port = *inner;
  std::vector<std::string> notes;
  TracingSerial serial(
      std::move(inner), [] { return 0us; }, {},
      [&](const std::string& remark) { notes.push_back(remark); });
  serial.Connected(true);
  serial.Note("a 3 ms pulse is shorter");
  serial.Connected(false);
  serial.Connected(true);  // told once, not at every open
  EXPECT_EQ(notes,
            (std::vector<std::string>{"lowered the latency timer", "a 3 ms pulse is shorter"}));
  EXPECT_EQ(serial.ByteTime(), std::chrono::nanoseconds(1'041'666));
  serial.Drain();
  EXPECT_EQ(port.drains, 1);
}

}  // namespace
}  // namespace kavrel
