#include "protocol/transmit_line.h"

#include <gtest/gtest.h>

namespace kavrel {
namespace {

using std::chrono::microseconds;
using std::chrono::nanoseconds;

// 9600 baud: 1041.667 us a byte, so a four-byte frame takes 4166.667 us.
constexpr nanoseconds kByte9600(1'041'667);

TEST(TransmitLine, FramesQueueBehindEachOtherAndAnIdleLineStartsAtOnce) {
  TransmitLine line;
  line.Sent(4, kByte9600, microseconds(1000));  // the speed command
  line.Sent(4, kByte9600, microseconds(1000));  // F+ right behind it
  EXPECT_EQ(line.LastByteThrough(), microseconds(1000 + 8334));
  // Long after, on an idle line: from the moment it was handed over.
  line.Sent(4, kByte9600, microseconds(500'000));
  EXPECT_EQ(line.LastByteThrough(), microseconds(500'000 + 4167));
}

TEST(TransmitLine, ALineWithoutByteTimeHasEverythingThroughAtOnce) {
  TransmitLine line;
  line.Sent(4, nanoseconds(0), microseconds(2500));
  EXPECT_EQ(line.LastByteThrough(), microseconds(2500));
}

}  // namespace
}  // namespace kavrel
