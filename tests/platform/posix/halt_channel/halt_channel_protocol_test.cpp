#include "platform/posix/halt_channel/halt_channel_protocol.h"

#include <gtest/gtest.h>

namespace kavrel::halt_channel {
namespace {

TEST(HaltChannelProtocol, AnswersRoundTripAndAnythingElseIsNone) {
  const Answer answers[] = {
      {Answer::Kind::kHalted, 20402, ""},
      {Answer::Kind::kHalted, -10, ""},
      {Answer::Kind::kHalted, std::nullopt, ""},
      {Answer::Kind::kFailed, std::nullopt, "The controller did not answer."},
      {Answer::Kind::kRefused, std::nullopt, "only the user of this kavrel process"},
  };
  for (const Answer& answer : answers) {
    const std::string line = FormatAnswer(answer);
    const std::optional<Answer> parsed = ParseAnswer(line);
    ASSERT_TRUE(parsed) << line;
    EXPECT_EQ(parsed->kind, answer.kind) << line;
    EXPECT_EQ(parsed->position, answer.position) << line;
    EXPECT_EQ(parsed->text, answer.text) << line;
  }
  EXPECT_EQ(FormatAnswer({Answer::Kind::kFailed, std::nullopt, "two\nlines"}), "failed two lines");
  for (const char* line : {"", "halted ", "halted x", "halted 12 ", "halted 99999999999", "halt",
                           "haltedness", "failed", "ok"}) {
    EXPECT_FALSE(ParseAnswer(line)) << '"' << line << '"';
  }
}

}  // namespace
}  // namespace kavrel::halt_channel
