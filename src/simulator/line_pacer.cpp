#include "simulator/line_pacer.h"

#include <algorithm>

#include "errors/driver_error.h"
#include "errors/errors.h"

namespace kavrel {

namespace {

constexpr int64_t kBitsPerByte = 10;

int32_t ValidatedBaud(int32_t baud) {
  if (baud < 0) {
    throw DriverError(errors::kUnexpected, "Kavrel Simulator",
                      "The line speed must be 0 (no pacing) or a positive baud rate, not " +
                          std::to_string(baud) + ".");
  }
  return baud;
}

}  // namespace

LinePacer::LinePacer(int32_t baud)
    : m_Baud(ValidatedBaud(baud)),
      m_ByteTime(baud == 0 ? std::chrono::nanoseconds(0)
                           : std::chrono::nanoseconds(kBitsPerByte * 1'000'000'000 / baud)) {}

void LinePacer::Queue(std::string_view bytes, std::chrono::microseconds now) {
  for (char value : bytes) {
    m_LineFree = std::max<std::chrono::nanoseconds>(m_LineFree, now) + m_ByteTime;
    m_Bytes.push_back({m_LineFree, value});
  }
}

std::string LinePacer::TakeDue(std::chrono::microseconds now) {
  std::string due;
  while (!m_Bytes.empty() && m_Bytes.front().due <= now) {
    due += m_Bytes.front().value;
    m_Bytes.pop_front();
  }
  return due;
}

std::optional<std::chrono::microseconds> LinePacer::NextDue() const {
  if (m_Bytes.empty()) return std::nullopt;
  return std::chrono::ceil<std::chrono::microseconds>(m_Bytes.front().due);
}

std::optional<std::chrono::microseconds> LinePacer::LastDue() const {
  if (m_Bytes.empty()) return std::nullopt;
  return std::chrono::ceil<std::chrono::microseconds>(m_Bytes.back().due);
}

void LinePacer::Clear() {
  m_Bytes.clear();
  m_LineFree = std::chrono::nanoseconds(0);
}

}  // namespace kavrel
