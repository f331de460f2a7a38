// How long an absolute move still needs, from the speed the focuser has been
// seen to move at: the live position changes at each poll of the driver, so
// the speed is taken between the changes seen within the last few seconds.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <optional>

namespace kavrel::cli {

class TimeLeftEstimate {
 public:
  explicit TimeLeftEstimate(int32_t target) : m_Target(target) {}

  // The position read at `elapsed` since the move began.
  void Observe(std::chrono::milliseconds elapsed, int32_t position);
  // None until the focuser has been seen to move twice.
  std::optional<std::chrono::milliseconds> Left(std::chrono::milliseconds elapsed) const;

 private:
  struct Change {
    std::chrono::milliseconds time;
    int32_t position;
  };
  int32_t m_Target;
  std::optional<int32_t> m_Last;
  std::deque<Change> m_Changes;  // the last few position changes
};

}  // namespace kavrel::cli
