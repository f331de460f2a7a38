// The Win32 serial port against a scripted peer on a pty that Wine maps to
// COM$KAVREL_PEER_PORT: a reply read whole however it arrives, bytes after
// the terminator kept for the next receive and dropped by ClearBuffers, the
// receive timeout, and errors that name the port. (Exclusive access is the
// COM port driver's on Windows; Wine's serial layer does not refuse a second
// open, so it is not tested here.)
#include "platform/win32/win32_serial.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <cstdlib>
#include <string>

#include "errors/errors.h"

namespace kavrel::win32 {
namespace {

int16_t PeerPort() {
  const char* port = std::getenv("KAVREL_PEER_PORT");
  return static_cast<int16_t>(port != nullptr ? std::atoi(port) : 0);
}

class Win32SerialTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_GT(PeerPort(), 0) << "KAVREL_PEER_PORT names no COM port";
    m_Serial.Port(PeerPort());
    m_Serial.Speed(9600);
    m_Serial.ReceiveTimeout(10);
    m_Serial.Connected(true);
    ASSERT_TRUE(m_Serial.Connected());
    m_Serial.ClearBuffers();
  }
  std::string Ask(const std::string& frame) {
    m_Serial.Transmit(frame);
    return m_Serial.ReceiveTerminated("#");
  }
  Win32Serial m_Serial;
};

TEST_F(Win32SerialTest, ReplyIsReadWholeHoweverItArrives) {
  EXPECT_EQ(Ask(":SPLIT#"), "ABC#");
  EXPECT_EQ(Ask(":SLOWBYTES#"), "567#");
  EXPECT_EQ(Ask(":ECHOxyz#"), "xyz#");
}

TEST_F(Win32SerialTest, BytesAfterTheTerminatorWaitForTheNextReceive) {
  EXPECT_EQ(Ask(":TWO#"), "12#");
  EXPECT_EQ(m_Serial.ReceiveTerminated("#"), "34#");
}

TEST_F(Win32SerialTest, ClearBuffersDropsWhatWasNotRead) {
  EXPECT_EQ(Ask(":TWO#"), "12#");
  m_Serial.ClearBuffers();
  EXPECT_EQ(Ask(":ECHOnext#"), "next#");
}

TEST_F(Win32SerialTest, MissingReplyTimesOutNamingThePort) {
  m_Serial.ReceiveTimeout(1);
  m_Serial.Transmit(":NONE#");
  try {
    m_Serial.ReceiveTerminated("#");
    FAIL() << "no timeout";
  } catch (const DriverError& error) {
    EXPECT_EQ(error.Number(), errors::kSerialTimeout);
    EXPECT_NE(error.Description().find("COM" + std::to_string(PeerPort())), std::string::npos)
        << error.Description();
  }
  EXPECT_TRUE(m_Serial.Connected());
}

TEST_F(Win32SerialTest, ClosingAndReopeningWorks) {
  m_Serial.Connected(false);
  EXPECT_FALSE(m_Serial.Connected());
  m_Serial.Connected(true);
  EXPECT_EQ(Ask(":ECHOagain#"), "again#");
}

TEST(Win32SerialErrorTest, MissingPortFailsWithTheSystemReason) {
  Win32Serial serial;
  serial.Port(static_cast<int16_t>(PeerPort() + 1));  // not mapped
  try {
    serial.Connected(true);
    FAIL() << "opened a port that does not exist";
  } catch (const DriverError& error) {
    EXPECT_EQ(error.Number(), errors::kSerialFailure);
    EXPECT_EQ(error.Source(), errors::kSerialSource);
    const std::string expectedStart = "Cannot open COM" + std::to_string(PeerPort() + 1) + ": ";
    EXPECT_EQ(error.Description().substr(0, expectedStart.size()), expectedStart);
    EXPECT_GT(error.Description().size(), expectedStart.size()) << "no system reason";
  }
  EXPECT_FALSE(serial.Connected());
}

TEST(Win32SerialErrorTest, UseOfAClosedPortFails) {
  Win32Serial serial;
  serial.Port(3);
  EXPECT_THROW(serial.Transmit(":GP#"), DriverError);
  EXPECT_THROW(serial.ReceiveTerminated("#"), DriverError);
  EXPECT_THROW(serial.ClearBuffers(), DriverError);
}

}  // namespace
}  // namespace kavrel::win32
