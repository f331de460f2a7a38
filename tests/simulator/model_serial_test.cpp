#include "platform/testing/model_serial.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "errors/driver_error.h"
#include "errors/errors.h"

namespace kavrel::testing {
namespace {

using namespace std::chrono_literals;
using std::chrono::microseconds;

class ModelSerialTest : public ::testing::Test {
 protected:
  explicit ModelSerialTest(ControllerConfig config = {}) : m_Model(config) {}

  void Open() {
    m_Serial.Port(3);
    m_Serial.Speed(9600);
    m_Serial.ReceiveTimeout(10);
    m_Serial.Connected(true);
  }

  // One transaction as the driver makes it: clear, send, read the reply.
  std::string Transaction(const std::string& frame) {
    m_Serial.ClearBuffers();
    m_Serial.Transmit(frame);
    return m_Serial.ReceiveTerminated("#");
  }

  int32_t TimeoutNumber(const std::function<void()>& action) {
    try {
      action();
    } catch (const DriverError& error) {
      return error.Number();
    }
    return 0;
  }

  microseconds m_Now{0};
  ControllerModel m_Model;
  ModelSerial m_Serial{m_Model, [this] { return m_Now; }};
};

TEST_F(ModelSerialTest, RecordsThePortSettings) {
  Open();
  EXPECT_TRUE(m_Serial.Connected());
  EXPECT_EQ(m_Serial.PortNumber(), 3);
  EXPECT_EQ(m_Serial.SpeedSet(), 9600);
  EXPECT_EQ(m_Serial.ReceiveTimeoutSet(), 10);
  m_Serial.Connected(false);
  EXPECT_FALSE(m_Serial.Connected());
}

TEST_F(ModelSerialTest, RunsTransactionsOnTheModelAtTheClocksTime) {
  Open();
  EXPECT_EQ(Transaction(":GM#"), "01#");
  m_Now = 1s;
  m_Serial.Transmit(":SN4E84#");  // 20100: one second at the slow 200 steps per second
  m_Serial.Transmit(":FG#");
  m_Now = 1500ms;
  EXPECT_EQ(Transaction(":GI#"), "01#");
  m_Now = 2s + 5ms;  // arrived, and the 5 ms braking delay has passed
  EXPECT_EQ(Transaction(":GI#"), "00#");
  EXPECT_EQ(Transaction(":GP#"), "4E84#");

  const std::vector<SerialEvent> sent = m_Serial.Transmissions();
  ASSERT_EQ(sent.size(), 6U);
  EXPECT_EQ(sent[1].text, ":SN4E84#");
  EXPECT_EQ(sent[1].time, 1s);
  EXPECT_EQ(sent[3].time, 1500ms);
  EXPECT_EQ(m_Serial.Frames(),
            (std::vector<std::string>{":GM#", ":SN4E84#", ":FG#", ":GI#", ":GI#", ":GP#"}));
  // The model saw the same frames at the same times.
  EXPECT_EQ(m_Model.Log()[2].frame, ":SN4E84#");
  EXPECT_EQ(m_Model.Log()[2].time, 1s);
}

TEST_F(ModelSerialTest, ReadsRepliesOneAtATime) {
  Open();
  m_Serial.Transmit(":GM#:GD#");
  EXPECT_EQ(m_Serial.ReceiveTerminated("#"), "01#");
  EXPECT_EQ(m_Serial.ReceiveTerminated("#"), "05#");
}

TEST_F(ModelSerialTest, ClearBuffersDiscardsUnreadReplies) {
  Open();
  m_Serial.Transmit(":GM#");
  EXPECT_EQ(m_Serial.PendingInput(), "01#");
  m_Serial.ClearBuffers();
  EXPECT_EQ(m_Serial.PendingInput(), "");
  EXPECT_EQ(TimeoutNumber([&] { m_Serial.ReceiveTerminated("#"); }), errors::kSerialTimeout);
}

TEST_F(ModelSerialTest, UnreadReplyStaysForTheNextReadWithoutClearing) {
  Open();
  m_Serial.Transmit(":GD#");
  m_Serial.Transmit(":GI#");
  EXPECT_EQ(m_Serial.ReceiveTerminated("#"), "05#");
}

TEST_F(ModelSerialTest, TimesOutWhenNothingWouldArrive) {
  Open();
  m_Serial.Transmit(":FQ#");
  EXPECT_EQ(TimeoutNumber([&] { m_Serial.ReceiveTerminated("#"); }), errors::kSerialTimeout);
  m_Serial.Transmit(":XX#");
  EXPECT_EQ(TimeoutNumber([&] { m_Serial.ReceiveTerminated("#"); }), errors::kSerialTimeout);
  m_Serial.Unplug(true);
  m_Serial.Transmit(":GM#");
  EXPECT_EQ(TimeoutNumber([&] { m_Serial.ReceiveTerminated("#"); }), errors::kSerialTimeout);
  EXPECT_EQ(m_Model.Log().size(), 2U);  // the unplugged frame never arrived
  m_Serial.Unplug(false);
  EXPECT_EQ(Transaction(":GM#"), "01#");
}

TEST_F(ModelSerialTest, FailsEveryOperationOnAClosedPort) {
  EXPECT_EQ(TimeoutNumber([&] { m_Serial.Transmit(":GM#"); }), errors::kSerialFailure);
  EXPECT_EQ(TimeoutNumber([&] { m_Serial.ClearBuffers(); }), errors::kSerialFailure);
  EXPECT_EQ(TimeoutNumber([&] { m_Serial.ReceiveTerminated("#"); }), errors::kSerialFailure);
  EXPECT_TRUE(m_Model.Log().empty());
  Open();
  m_Serial.Transmit(":GM#");
  m_Serial.Connected(false);
  m_Serial.Connected(true);
  // What arrived before the port closed is gone.
  EXPECT_EQ(TimeoutNumber([&] { m_Serial.ReceiveTerminated("#"); }), errors::kSerialTimeout);
}

ControllerConfig WithLatency(microseconds latency) {
  ControllerConfig config;
  config.replyLatency = latency;
  return config;
}

class SlowControllerTest : public ModelSerialTest {
 protected:
  SlowControllerTest() : ModelSerialTest(WithLatency(3s)) {}
};

TEST_F(SlowControllerTest, WaitsForALateReplyWithinTheTimeout) {
  Open();
  m_Serial.Transmit(":GM#");
  EXPECT_EQ(m_Serial.ReceiveTerminated("#"), "01#");
  EXPECT_EQ(m_Model.Log().back().time, 3s);
}

TEST_F(SlowControllerTest, TimesOutOnAReplyLaterThanTheTimeout) {
  Open();
  m_Serial.ReceiveTimeout(2);
  m_Serial.Transmit(":GM#");
  EXPECT_EQ(TimeoutNumber([&] { m_Serial.ReceiveTerminated("#"); }), errors::kSerialTimeout);
  // A clear does not discard a reply still on its way.
  m_Serial.ClearBuffers();
  m_Now = 3s;
  EXPECT_EQ(m_Serial.ReceiveTerminated("#"), "01#");
}

}  // namespace
}  // namespace kavrel::testing
