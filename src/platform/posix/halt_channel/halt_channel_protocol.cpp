/*
 * Turns an Answer into its line and a line back into an Answer, with both directions built on the
 * same three constants so that they agree. Neither direction adds or strips the closing line
 * break, which is left to the caller.
 */
#include "platform/posix/halt_channel/halt_channel_protocol.h"

#include <charconv>

namespace kavrel::halt_channel {
namespace {

constexpr std::string_view kHalted = "halted";
// The trailing space belongs to the prefix: "failed " parses as a failure with empty text, a bare
// "failed" as no answer.
constexpr std::string_view kFailed = "failed ";
constexpr std::string_view kRefused = "refused ";

// A line break in a text would end the answer early.
std::string OneLine(std::string text) {
  for (char& character : text) {
    if (character == '\n' || character == '\r') character = ' ';
  }
  return text;
}

}  // namespace

std::string FormatAnswer(const Answer& answer) {
  switch (answer.kind) {
    case Answer::Kind::kHalted:
      return std::string(kHalted) +
             (answer.position ? " " + std::to_string(*answer.position) : std::string());
    case Answer::Kind::kFailed:
      return std::string(kFailed) + OneLine(answer.text);
    case Answer::Kind::kRefused:
      return std::string(kRefused) + OneLine(answer.text);
  }
  return std::string(kFailed);
}

std::optional<Answer> ParseAnswer(std::string_view line) {
  Answer answer;
  if (line == kHalted) {
    answer.kind = Answer::Kind::kHalted;
    return answer;
  }
  if (line.starts_with(kHalted) && line.size() > kHalted.size() && line[kHalted.size()] == ' ') {
    const std::string_view number = line.substr(kHalted.size() + 1);
    int32_t position = 0;
    const auto [end, error] =
        std::from_chars(number.data(), number.data() + number.size(), position);
    // from_chars stops at the first character it can't use, so the end is checked too: "halted -5"
    // gives -5, while "halted 12x", "halted " and a number beyond int32_t give nothing.
    if (error != std::errc() || end != number.data() + number.size()) return std::nullopt;
    answer.kind = Answer::Kind::kHalted;
    answer.position = position;
    return answer;
  }
  for (const auto& [prefix, kind] :
       {std::pair{kFailed, Answer::Kind::kFailed}, std::pair{kRefused, Answer::Kind::kRefused}}) {
    if (line.starts_with(prefix)) {
      answer.kind = kind;
      answer.text = std::string(line.substr(prefix.size()));
      return answer;
    }
  }
  return std::nullopt;
}

}  // namespace kavrel::halt_channel
