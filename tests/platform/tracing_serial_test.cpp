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

}  // namespace
}  // namespace kavrel
