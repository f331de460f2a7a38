// The demo's explanations: commands by their parameter, replies by the query
// they answer.
#include "cli/commands/frame_explainer.h"

#include <gtest/gtest.h>

namespace kavrel::cli {
namespace {

struct Exchange {
  const char* frame;
  const char* reply;  // nullptr for a command without a reply
  const char* frameExplanation;
  const char* replyExplanation;
};

class FrameExplainerTest : public ::testing::TestWithParam<Exchange> {};

TEST_P(FrameExplainerTest, ExplainsTheFrameAndItsReply) {
  FrameExplainer explainer;
  const Exchange& exchange = GetParam();
  EXPECT_EQ(explainer.Explain({{}, WireEvent::Direction::Sent, exchange.frame, {}}),
            exchange.frameExplanation);
  if (exchange.reply != nullptr) {
    EXPECT_EQ(explainer.Explain({{}, WireEvent::Direction::Received, exchange.reply, {}}),
              exchange.replyExplanation);
  }
}

// Frames and replies as the command table gives them (SN 4000 is ":SN0FA0#",
// SP 30000 is ":SP7530#"); the replies are examples of their forms.
INSTANTIATE_TEST_SUITE_P(
    Cli, FrameExplainerTest,
    ::testing::Values(Exchange{":GM#", "00#", "does the controller keep an absolute position?",
                               "no absolute position: moves are timed pulses"},
                      Exchange{":GM#", "01#", "does the controller keep an absolute position?",
                               "yes: moves go to step positions"},
                      Exchange{":GP#", "4E20#", "where is the focuser?", "at 20000"},
                      Exchange{":GD#", "05#", "what is the braking delay?", "5 ms"},
                      Exchange{":GR#", "H#", "what is the step resolution?", "high (X4)"},
                      Exchange{":GI#", "00#", "is the motor still running?", "stopped"},
                      Exchange{":GI#", "01#", "is the motor still running?", "still running"},
                      Exchange{":SD0A#", nullptr, "set the braking delay to 10 ms", ""},
                      Exchange{":SN0FA0#", nullptr, "the target is 4000", ""},
                      Exchange{":SP7530#", nullptr, "the focuser is now at 30000 (new position)",
                               ""},
                      Exchange{":FQ#", nullptr, "stop the motor", ""},
                      Exchange{":F-#", nullptr, "run inward until told to stop", ""},
                      Exchange{"garbage", nullptr, "", ""}));

TEST(FrameExplainerTest, AReplyIsReadForTheLastQueryNotTheLastCommand) {
  FrameExplainer explainer;
  explainer.Explain({{}, WireEvent::Direction::Sent, ":GP#", {}});
  explainer.Explain({{}, WireEvent::Direction::Sent, ":FQ#", {}});  // answers nothing
  EXPECT_EQ(explainer.Explain({{}, WireEvent::Direction::Received, "03E8#", {}}), "at 1000");
}

}  // namespace
}  // namespace kavrel::cli
