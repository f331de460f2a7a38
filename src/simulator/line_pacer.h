// One direction of a serial line at a given speed: bytes handed to it come out
// at the pace the line carries them. A byte takes ten bit times (start bit,
// eight data bits, stop bit), so at 9600 baud one byte is in 1.04 ms after it
// started, and a byte cannot start before the one ahead of it is through.
// A speed of 0 is no line at all: bytes are out the moment they go in.
//
// Pure and clock-driven, like the controller model: the pty server feeds it
// with the steady clock, tests with times they choose.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <string_view>

namespace kavrel {

class LinePacer {
 public:
  // Fails with a DriverError for a negative speed.
  explicit LinePacer(int32_t baud);

  // Bytes that start on their way at `now` (or as soon as the line is free).
  void Queue(std::string_view bytes, std::chrono::microseconds now);
  // The bytes fully through by `now`, in order, taken off the line.
  std::string TakeDue(std::chrono::microseconds now);
  // When the next byte is through; none when the line is empty.
  std::optional<std::chrono::microseconds> NextDue() const;
  // When the last byte on the line is through; none when the line is empty.
  std::optional<std::chrono::microseconds> LastDue() const;
  // Drops everything on its way.
  void Clear();

  int32_t Baud() const { return m_Baud; }

 private:
  struct Byte {
    std::chrono::nanoseconds due{0};
    char value = 0;
  };

  int32_t m_Baud = 0;
  std::chrono::nanoseconds m_ByteTime{0};
  // When the last byte queued is through; nanoseconds, so that 1041.67 us
  // bytes do not drift by a rounding per byte.
  std::chrono::nanoseconds m_LineFree{0};
  std::deque<Byte> m_Bytes;
};

}  // namespace kavrel
