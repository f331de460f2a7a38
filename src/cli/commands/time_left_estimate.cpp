#include "cli/commands/time_left_estimate.h"

#include <algorithm>
#include <cstdlib>

namespace kavrel::cli {
namespace {

// Long enough to smooth a poll's jitter, short enough to follow a new leg.
constexpr std::chrono::milliseconds kWindow{3000};

}  // namespace

void TimeLeftEstimate::Observe(std::chrono::milliseconds elapsed, int32_t position) {
  if (m_Last && *m_Last == position) return;
  m_Last = position;
  m_Changes.push_back({elapsed, position});
  while (m_Changes.size() > 2 && elapsed - m_Changes.front().time > kWindow) m_Changes.pop_front();
}

std::optional<std::chrono::milliseconds> TimeLeftEstimate::Left(
    std::chrono::milliseconds elapsed) const {
  if (m_Changes.size() < 2) return std::nullopt;
  const Change& first = m_Changes.front();
  const Change& last = m_Changes.back();
  const auto span = (last.time - first.time).count();
  const int64_t travelled = std::llabs(static_cast<int64_t>(last.position) - first.position);
  if (span <= 0 || travelled == 0) return std::nullopt;
  const int64_t distance = std::llabs(static_cast<int64_t>(m_Target) - last.position);
  // The last position is as old as its change; the motor has gone on since.
  const int64_t left = distance * span / travelled - (elapsed - last.time).count();
  return std::chrono::milliseconds(std::max<int64_t>(left, 0));
}

}  // namespace kavrel::cli
