// The lines the halt channel carries, one each way: the client sends
// "halt\n"; the holder answers "halted POSITION\n" (the position after the
// stop), "halted\n" (a timed controller, which has no position), or
// "failed TEXT\n" / "refused TEXT\n" with why, then closes.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kavrel::halt_channel {

inline constexpr std::string_view kRequest = "halt";
inline constexpr size_t kLongestLine = 4096;

struct Answer {
  enum class Kind { kHalted, kFailed, kRefused };
  Kind kind = Kind::kFailed;
  std::optional<int32_t> position;  // kHalted on an absolute controller
  std::string text;                 // why, for kFailed and kRefused
};

std::string FormatAnswer(const Answer& answer);
// Nothing for a line that is none of the answers above.
std::optional<Answer> ParseAnswer(std::string_view line);

}  // namespace kavrel::halt_channel
