// The line pacer on times the test chooses: when bytes come through a line
// of a given speed, queued at once, one after another or after a pause.
#include "simulator/line_pacer.h"

#include <gtest/gtest.h>

#include "errors/driver_error.h"

namespace kavrel {
namespace {

using std::chrono::microseconds;

struct PaceCase {
  int32_t baud;
  // When each byte of ":GP#", queued at 1000 us, is through.
  std::vector<int64_t> dueMicroseconds;
};

class LinePacing : public ::testing::TestWithParam<PaceCase> {};

TEST_P(LinePacing, ByteAfterByteAtTenBitTimesEach) {
  const PaceCase& pace = GetParam();
  LinePacer line(pace.baud);
  line.Queue(":GP#", microseconds(1000));
  std::string through;
  for (size_t index = 0; index < pace.dueMicroseconds.size(); ++index) {
    const auto due = line.NextDue();
    ASSERT_TRUE(due) << "byte " << index;
    EXPECT_EQ(due->count(), pace.dueMicroseconds[index]) << "byte " << index;
    // Nothing is through a microsecond early.
    EXPECT_EQ(line.TakeDue(*due - microseconds(1)), "") << "byte " << index;
    through += line.TakeDue(*due);
  }
  EXPECT_EQ(through, ":GP#");
  EXPECT_FALSE(line.NextDue());
}

INSTANTIATE_TEST_SUITE_P(Speeds, LinePacing,
                         ::testing::Values(
                             // 9600 baud: 1041.67 us a byte, without a rounding error piling up.
                             PaceCase{9600, {2042, 3084, 4125, 5167}},
                             PaceCase{19200, {1521, 2042, 2563, 3084}},
                             PaceCase{115200, {1087, 1174, 1261, 1348}}),
                         [](const auto& info) { return std::to_string(info.param.baud) + "Baud"; });

TEST(LinePacer, WithoutASpeedEverythingIsThroughAtOnce) {
  LinePacer line(0);
  line.Queue(":GP#:GD#", microseconds(500));
  EXPECT_EQ(line.NextDue(), microseconds(500));
  EXPECT_EQ(line.TakeDue(microseconds(500)), ":GP#:GD#");
  EXPECT_FALSE(line.NextDue());
}

TEST(LinePacer, ABusyLineHoldsTheNextBytesBackAnIdleOneDoesNot) {
  LinePacer line(10'000);  // 1 ms a byte
  line.Queue("ab", microseconds(0));
  line.Queue("c", microseconds(1500));  // the line is busy with "b" until 2 ms
  EXPECT_EQ(line.TakeDue(microseconds(2999)), "ab");
  EXPECT_EQ(line.NextDue(), microseconds(3000));
  EXPECT_EQ(line.TakeDue(microseconds(10'000)), "c");
  line.Queue("d", microseconds(20'000));  // idle since 3 ms: starts at once
  EXPECT_EQ(line.NextDue(), microseconds(21'000));
}

TEST(LinePacer, ClearDropsWhatIsOnTheWayAndFreesTheLine) {
  LinePacer line(10'000);
  line.Queue("abcdef", microseconds(0));
  line.Clear();
  EXPECT_FALSE(line.NextDue());
  line.Queue("x", microseconds(100));
  EXPECT_EQ(line.NextDue(), microseconds(1100));
}

TEST(LinePacer, RefusesANegativeSpeed) { EXPECT_THROW(LinePacer(-9600), DriverError); }

}  // namespace
}  // namespace kavrel
