// When the bytes handed to the serial port are through the line to the
// controller, as a line of a given byte time carries them: one after the
// other, each starting when it was handed over or when the byte ahead of it
// is through, whichever is later. The driver cannot see the far end, so this
// is the earliest the controller can have them; a port that reports when its
// bytes are out (HelperSerial::Drain) tells the later truth of a slow adapter.
#pragma once

#include <chrono>
#include <cstddef>

namespace kavrel {

class TransmitLine {
 public:
  // `bytes` handed to the port at `now`, on a line of `byteTime` a byte.
  void Sent(std::size_t bytes, std::chrono::nanoseconds byteTime, std::chrono::microseconds now);
  // When the last byte handed over is through.
  std::chrono::microseconds LastByteThrough() const;

 private:
  // Nanoseconds, so 1041.67 us bytes do not drift by a rounding each.
  std::chrono::nanoseconds m_Free{0};
};

}  // namespace kavrel
