#include "platform/posix/serial/posix_serial.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/eventfd.h>

#include <chrono>
#include <future>
#include <thread>
#include <vector>

#include "errors/errors.h"
#include "pty_pair.h"

namespace kavrel {
namespace {

using ::testing::AllOf;
using ::testing::HasSubstr;
using testing::PtyPair;

// Lets the reader drain what was written before the next chunk goes out, so
// that the receive really sees the reply in pieces.
constexpr auto kBetweenChunks = std::chrono::milliseconds(20);

class PosixSerialTest : public ::testing::Test {
 protected:
  PosixSerialTest() : m_Serial([this](int16_t) { return m_Pty.SlavePath(); }) {
    m_Serial.Speed(9600);
    m_Serial.ReceiveTimeout(10);
    m_Serial.Connected(true);
  }

  void WriteLater(std::vector<std::string> chunks) {
    m_Writer = std::async(std::launch::async, [this, chunks = std::move(chunks)] {
      for (const auto& chunk : chunks) {
        std::this_thread::sleep_for(kBetweenChunks);
        m_Pty.Write(chunk);
      }
    });
  }

  DriverError ReceiveError(const std::string& terminator = "#") {
    try {
      m_Serial.ReceiveTerminated(terminator);
    } catch (const DriverError& error) {
      return error;
    }
    ADD_FAILURE() << "the receive did not fail";
    return DriverError(0, "", "");
  }

  PtyPair m_Pty;
  PosixSerial m_Serial;
  std::future<void> m_Writer;
};

struct Chunking {
  const char* name;
  std::vector<std::string> chunks;
  std::string terminator;
  std::vector<std::string> replies;
};

void PrintTo(const Chunking& param, std::ostream* out) { *out << param.name; }

class ChunkedReplyTest : public PosixSerialTest, public ::testing::WithParamInterface<Chunking> {};

TEST_P(ChunkedReplyTest, GivesTheSameRepliesWhateverTheSplit) {
  WriteLater(GetParam().chunks);
  for (const auto& expected : GetParam().replies) {
    EXPECT_EQ(m_Serial.ReceiveTerminated(GetParam().terminator), expected);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Splits, ChunkedReplyTest,
    ::testing::Values(Chunking{"AllAtOnce", {"01F4#"}, "#", {"01F4#"}},
                      Chunking{"ByteByByte", {"0", "1", "F", "4", "#"}, "#", {"01F4#"}},
                      Chunking{"SplitBeforeTerminator", {"01F4", "#"}, "#", {"01F4#"}},
                      Chunking{"SplitAfterTerminator", {"01F4#0", "0#"}, "#", {"01F4#", "00#"}},
                      Chunking{"TwoRepliesInOneRead", {"A#B#"}, "#", {"A#", "B#"}},
                      Chunking{"TerminatorItselfSplit", {"ok\r", "\n"}, "\r\n", {"ok\r\n"}},
                      Chunking{"EmptyReply", {"#"}, "#", {"#"}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(PosixSerialTest, TransmitSendsEveryByteEvenWhenTheLineIsFull) {
  // Far more than the pty buffers hold, so writes come back partial or EAGAIN.
  std::string text;
  for (int index = 0; text.size() < 200'000; ++index) text += ":SN" + std::to_string(index) + "#";
  auto reader = std::async(std::launch::async, [&] { return m_Pty.Read(text.size()); });
  m_Serial.Transmit(text);
  EXPECT_EQ(reader.get(), text);
}

TEST_F(PosixSerialTest, TimeoutNamesTheDeviceAndWhatArrived) {
  m_Serial.ReceiveTimeout(1);
  m_Pty.Write("01F");
  DriverError error = ReceiveError();
  EXPECT_EQ(error.Number(), errors::kSerialTimeout);
  EXPECT_EQ(error.Source(), errors::kSerialSource);
  EXPECT_EQ(error.Description(), "No reply from serial port " + m_Pty.SlavePath() +
                                     " within 1 seconds (received \"01F\" but no \"#\").");
  EXPECT_TRUE(m_Serial.Connected());
}

TEST_F(PosixSerialTest, UnplugDuringReceiveSaysDisconnected) {
  m_Pty.Write("01");
  auto unplug = std::async(std::launch::async, [this] {
    std::this_thread::sleep_for(kBetweenChunks);
    m_Pty.CloseMaster();
  });
  DriverError error = ReceiveError();
  EXPECT_EQ(error.Number(), errors::kSerialFailure);
  EXPECT_EQ(error.Source(), errors::kSerialSource);
  EXPECT_THAT(error.Description(),
              AllOf(HasSubstr("Serial port " + m_Pty.SlavePath()), HasSubstr("was disconnected")));
  // The port is closed, so the driver can unlink and link again later.
  EXPECT_FALSE(m_Serial.Connected());
  EXPECT_NO_THROW(m_Serial.ClearBuffers());
  EXPECT_NO_THROW(m_Serial.Connected(false));
}

TEST(PosixSerialInterruptTest, AWaitingReceiveEndsWhenTheInterruptIsRaisedAndSendsStillWork) {
  PtyPair pty;
  const int interrupt = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  ASSERT_GE(interrupt, 0);
  PosixSerial serial([&pty](int16_t) { return pty.SlavePath(); }, interrupt);
  serial.ReceiveTimeout(30);  // far longer than the test may take
  serial.Connected(true);
  pty.Write("01");  // part of a reply, then nothing
  auto raise = std::async(std::launch::async, [interrupt] {
    std::this_thread::sleep_for(kBetweenChunks);
    const uint64_t one = 1;
    EXPECT_EQ(::write(interrupt, &one, sizeof one), static_cast<ssize_t>(sizeof one));
  });
  try {
    serial.ReceiveTerminated("#");
    ADD_FAILURE() << "the receive did not fail";
  } catch (const DriverError& error) {
    EXPECT_EQ(error.Number(), errors::kInterrupted);
    EXPECT_EQ(error.Description(),
              "The wait for a reply from serial port " + pty.SlavePath() + " was interrupted.");
  }
  raise.get();
  // The stop command still goes out; further waits end at once.
  EXPECT_TRUE(serial.Connected());
  serial.Transmit(":FQ#");
  EXPECT_EQ(pty.Read(4), ":FQ#");
  EXPECT_THROW(serial.ReceiveTerminated("#"), DriverError);
  serial.Connected(false);
  ::close(interrupt);
}

TEST_F(PosixSerialTest, UnplugThenTransmitFailsClearly) {
  m_Pty.CloseMaster();
  try {
    m_Serial.Transmit(":GP#");
    m_Serial.ReceiveTerminated("#");
    FAIL() << "no error after the device went away";
  } catch (const DriverError& error) {
    EXPECT_EQ(error.Number(), errors::kSerialFailure);
    EXPECT_THAT(error.Description(), HasSubstr(m_Pty.SlavePath()));
  }
}

TEST_F(PosixSerialTest, SecondUserIsToldThePortIsInUse) {
  PosixSerial second([this](int16_t) { return m_Pty.SlavePath(); });
  try {
    second.Connected(true);
    FAIL() << "a second open succeeded";
  } catch (const DriverError& error) {
    EXPECT_EQ(error.Number(), errors::kSerialFailure);
    EXPECT_THAT(error.Description(), AllOf(HasSubstr(m_Pty.SlavePath()), HasSubstr("in use")));
  }
  EXPECT_FALSE(second.Connected());
  m_Serial.Connected(false);
  second.Connected(true);
  EXPECT_TRUE(second.Connected());
}

TEST_F(PosixSerialTest, ClearBuffersDiscardsQueuedAndAlreadyReadBytes) {
  m_Pty.Write("A#B#");
  EXPECT_EQ(m_Serial.ReceiveTerminated("#"), "A#");  // "B#" now waits in the port's buffer
  m_Pty.Write("stale#");                             // and this in the kernel's
  m_Serial.ClearBuffers();
  m_Pty.Write("fresh#");
  EXPECT_EQ(m_Serial.ReceiveTerminated("#"), "fresh#");
}

TEST_F(PosixSerialTest, ClearBuffersKeepsFramesAlreadySent) {
  // A speed command, then the next transaction's clear: the controller must
  // still receive both frames. Repeated, since a flush races the kernel's
  // hand-over of the bytes to the other side.
  std::string expected;
  for (int round = 0; round < 50; ++round) {
    m_Serial.Transmit(":FS#");
    m_Serial.ClearBuffers();
    m_Serial.Transmit(":FG#");
    m_Serial.ClearBuffers();
    expected += ":FS#:FG#";
  }
  EXPECT_EQ(m_Pty.Read(expected.size()), expected);
}

TEST_F(PosixSerialTest, RefusesWhatItCannotDo) {
  try {
    m_Serial.Speed(12345);
    FAIL() << "an unknown speed was taken";
  } catch (const DriverError& error) {
    EXPECT_EQ(error.Description(), "Serial speed 12345 bits per second is not supported.");
  }
  EXPECT_THROW(m_Serial.ReceiveTerminated(""), DriverError);
  EXPECT_THROW(m_Serial.ReceiveTimeout(-1), DriverError);
  m_Serial.Speed(115200);  // a known speed is applied to the open port
  EXPECT_TRUE(m_Serial.Connected());
}

struct OpenFailure {
  const char* name;
  std::string device;
  std::string description;
};

void PrintTo(const OpenFailure& param, std::ostream* out) { *out << param.name; }

class OpenFailureTest : public ::testing::TestWithParam<OpenFailure> {};

TEST_P(OpenFailureTest, NamesTheDeviceAndTheReason) {
  PosixSerial serial([](int16_t) { return GetParam().device; });
  try {
    serial.Connected(true);
    FAIL() << "opened " << GetParam().device;
  } catch (const DriverError& error) {
    EXPECT_EQ(error.Number(), errors::kSerialFailure);
    EXPECT_EQ(error.Source(), errors::kSerialSource);
    EXPECT_EQ(error.Description(), GetParam().description);
  }
  EXPECT_FALSE(serial.Connected());
}

INSTANTIATE_TEST_SUITE_P(
    Devices, OpenFailureTest,
    ::testing::Values(
        OpenFailure{"Missing", "/dev/kavrel-no-such-port",
                    "Cannot open serial port /dev/kavrel-no-such-port: No such file or directory."},
        OpenFailure{"NotATerminal", "/dev/null",
                    "Cannot use /dev/null as a serial port: Inappropriate ioctl for device."}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(PosixSerialClosedTest, SendAndReceiveOnAClosedPortFail) {
  PosixSerial serial([](int16_t portNumber) { return "/dev/ttyS" + std::to_string(portNumber); });
  serial.Port(4);
  EXPECT_FALSE(serial.Connected());
  EXPECT_THROW(serial.Transmit(":GP#"), DriverError);
  EXPECT_THROW(serial.ReceiveTerminated("#"), DriverError);
  EXPECT_NO_THROW(serial.ClearBuffers());
}

}  // namespace
}  // namespace kavrel
