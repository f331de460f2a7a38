#include "simulator/controller_model.h"

#include <gtest/gtest.h>

#include <cctype>
#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "errors/driver_error.h"

namespace kavrel {
namespace {

using namespace std::chrono_literals;
using std::chrono::microseconds;

std::string Exchange(ControllerModel& model, const std::string& frame, microseconds at = 0us) {
  model.Receive(frame, at);
  return model.TakeReplies(at);
}

// Replies of a fresh controller. Expected texts follow the protocol's reply
// forms; "01" for GM on an absolute controller is our assumption (any value
// but "00" means absolute).
struct ReplyCase {
  const char* name;
  std::function<void(ControllerConfig&)> configure;
  const char* frame;
  const char* reply;
};

void PrintTo(const ReplyCase& item, std::ostream* out) { *out << item.name; }

class ControllerReplies : public ::testing::TestWithParam<ReplyCase> {};

TEST_P(ControllerReplies, AnswersFreshController) {
  ControllerConfig config;
  if (GetParam().configure) GetParam().configure(config);
  ControllerModel model(config);
  EXPECT_EQ(Exchange(model, GetParam().frame), GetParam().reply);
}

INSTANTIATE_TEST_SUITE_P(
    Table, ControllerReplies,
    ::testing::Values(
        ReplyCase{"GmAbsolute", nullptr, ":GM#", "01#"},
        ReplyCase{"GmTimed", [](ControllerConfig& c) { c.mode = ControllerMode::kTimed; }, ":GM#",
                  "00#"},
        ReplyCase{"GpFourDigits", [](ControllerConfig& c) { c.startPosition = 10; }, ":GP#",
                  "000A#"},
        ReplyCase{"GpUpperCase", [](ControllerConfig& c) { c.startPosition = 4000; }, ":GP#",
                  "0FA0#"},
        ReplyCase{"GpFiveDigits",
                  [](ControllerConfig& c) {
                    c.maxTravel = 80000;
                    c.startPosition = 70000;
                  },
                  ":GP#", "11170#"},
        ReplyCase{"GdTwoDigits", nullptr, ":GD#", "05#"},
        ReplyCase{"GdNeverCut", [](ControllerConfig& c) { c.brakingDelay = 300; }, ":GD#", "12C#"},
        ReplyCase{"GrLow", nullptr, ":GR#", "L#"},
        ReplyCase{"GrMedium",
                  [](ControllerConfig& c) { c.resolution = ControllerResolution::kMedium; }, ":GR#",
                  "M#"},
        ReplyCase{"GrHigh", [](ControllerConfig& c) { c.resolution = ControllerResolution::kHigh; },
                  ":GR#", "H#"},
        ReplyCase{"GiIdle", nullptr, ":GI#", "00#"},
        ReplyCase{"GiTimedIdle", [](ControllerConfig& c) { c.mode = ControllerMode::kTimed; },
                  ":GI#", "00#"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ControllerModel, CommandsWithoutReplyAnswerNothing) {
  for (const char* frame : {":SD05#", ":RL#", ":RM#", ":RH#", ":SP4E20#", ":FS#", ":FM#", ":FF#",
                            ":SN4E20#", ":FG#", ":FN#", ":F+#", ":F-#", ":FQ#"}) {
    ControllerModel model(ControllerConfig{});
    EXPECT_EQ(Exchange(model, frame), "") << frame;
    EXPECT_TRUE(model.Log().back().understood) << frame;
  }
}

// A setting command followed by the query that reads it back.
struct SettingCase {
  const char* name;
  std::vector<const char*> frames;
  const char* query;
  const char* reply;
};

void PrintTo(const SettingCase& item, std::ostream* out) { *out << item.name; }

class ControllerSettings : public ::testing::TestWithParam<SettingCase> {};

TEST_P(ControllerSettings, QueryReadsBackWhatWasSet) {
  ControllerModel model(ControllerConfig{});
  for (const char* frame : GetParam().frames) model.Receive(frame, 0us);
  EXPECT_EQ(Exchange(model, GetParam().query), GetParam().reply);
}

INSTANTIATE_TEST_SUITE_P(
    Table, ControllerSettings,
    ::testing::Values(SettingCase{"BrakingDelay", {":SD0A#"}, ":GD#", "0A#"},
                      SettingCase{"BrakingDelayThreeDigits", {":SD12C#"}, ":GD#", "12C#"},
                      SettingCase{"ResolutionMedium", {":RM#"}, ":GR#", "M#"},
                      SettingCase{"ResolutionHigh", {":RH#"}, ":GR#", "H#"},
                      SettingCase{"ResolutionBackToLow", {":RH#", ":RL#"}, ":GR#", "L#"},
                      SettingCase{"Position", {":SP7530#"}, ":GP#", "7530#"},
                      SettingCase{"PositionClampedToEndStop", {":SP9C41#"}, ":GP#", "9C40#"},
                      SettingCase{"PositionDoesNotMove", {":SP0064#", ":FG#"}, ":GP#", "0064#"}),
    [](const auto& info) { return std::string(info.param.name); });

// Frames the controller cannot parse, or that its mode lacks, are ignored:
// no reply, no change, and logged as not understood.
struct IgnoredCase {
  const char* frame;
  ControllerMode mode;
};

void PrintTo(const IgnoredCase& item, std::ostream* out) { *out << item.frame; }

class ControllerIgnores : public ::testing::TestWithParam<IgnoredCase> {};

TEST_P(ControllerIgnores, LeavesStateAndAnswersNothing) {
  ControllerConfig config;
  config.mode = GetParam().mode;
  ControllerModel model(config);
  EXPECT_EQ(Exchange(model, GetParam().frame), "");
  model.AdvanceTo(10s);
  EXPECT_EQ(model.Position(), config.startPosition);
  EXPECT_EQ(model.Target(), config.startPosition);
  EXPECT_EQ(model.BrakingDelay(), config.brakingDelay);
  EXPECT_EQ(model.Resolution(), config.resolution);
  ASSERT_EQ(model.Log().size(), 1U);
  EXPECT_EQ(model.Log()[0].frame, GetParam().frame);
  EXPECT_FALSE(model.Log()[0].understood);
}

INSTANTIATE_TEST_SUITE_P(Table, ControllerIgnores,
                         ::testing::Values(IgnoredCase{":GX#", ControllerMode::kAbsolute},
                                           IgnoredCase{":#", ControllerMode::kAbsolute},
                                           IgnoredCase{":G#", ControllerMode::kAbsolute},
                                           IgnoredCase{":gp#", ControllerMode::kAbsolute},
                                           IgnoredCase{":GP1#", ControllerMode::kAbsolute},
                                           IgnoredCase{":RL0#", ControllerMode::kAbsolute},
                                           IgnoredCase{":SD#", ControllerMode::kAbsolute},
                                           IgnoredCase{":SDxy#", ControllerMode::kAbsolute},
                                           IgnoredCase{":SN0fa0#", ControllerMode::kAbsolute},
                                           IgnoredCase{":SN-10#", ControllerMode::kAbsolute},
                                           IgnoredCase{":SN 0FA0#", ControllerMode::kAbsolute},
                                           IgnoredCase{":SN123456789#", ControllerMode::kAbsolute},
                                           IgnoredCase{":GP#", ControllerMode::kTimed},
                                           IgnoredCase{":SP0000#", ControllerMode::kTimed},
                                           IgnoredCase{":SN0000#", ControllerMode::kTimed},
                                           IgnoredCase{":FG#", ControllerMode::kTimed},
                                           IgnoredCase{":FN#", ControllerMode::kTimed}),
                         [](const auto& info) {
                           std::string name =
                               info.param.mode == ControllerMode::kTimed ? "Timed" : "Absolute";
                           for (char c : std::string(info.param.frame)) {
                             name += std::isalnum(static_cast<unsigned char>(c)) ? std::string(1, c)
                                                                                 : "_";
                           }
                           return name + "_" + std::to_string(info.index);
                         });

TEST(ControllerModel, AnswersTheSameHoweverTheFramesAreSplit) {
  const std::string stream = ":GM#:GP#:GD#";
  for (std::size_t chunk = 1; chunk <= stream.size(); ++chunk) {
    ControllerModel model(ControllerConfig{});
    std::string replies;
    for (std::size_t start = 0; start < stream.size(); start += chunk) {
      model.Receive(stream.substr(start, chunk), 0us);
      replies += model.TakeReplies(0us);
    }
    EXPECT_EQ(replies, "01#4E20#05#") << "chunk size " << chunk;
  }
}

TEST(ControllerModel, SkipsNoiseAroundFrames) {
  ControllerModel model(ControllerConfig{});
  // Bytes outside frames, a frame cut off by a new ":", and noise longer than
  // any frame without a terminator.
  const std::string noise(100, 'x');
  EXPECT_EQ(Exchange(model, "zz#:GM#\r\n:GD:GR#" + std::string(":") + noise + "#:GI#"), "01#L#00#");
}

TEST(ControllerModel, LogsFramesAndRepliesWithTheirTimes) {
  ControllerModel model(ControllerConfig{});
  model.Receive(":GM#:FS#", 1ms);
  model.Receive(":XX#", 3ms);
  // Time never goes back: a late caller's earlier time counts as the last one.
  model.Receive(":GR#", 2ms);

  const std::vector<FrameLogEntry> expected = {{1ms, FrameDirection::kReceived, ":GM#", true},
                                               {1ms, FrameDirection::kSent, "01#", true},
                                               {1ms, FrameDirection::kReceived, ":FS#", true},
                                               {3ms, FrameDirection::kReceived, ":XX#", false},
                                               {3ms, FrameDirection::kReceived, ":GR#", true},
                                               {3ms, FrameDirection::kSent, "L#", true}};
  ASSERT_EQ(model.Log().size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(model.Log()[i].time, expected[i].time) << i;
    EXPECT_EQ(model.Log()[i].direction, expected[i].direction) << i;
    EXPECT_EQ(model.Log()[i].frame, expected[i].frame) << i;
    EXPECT_EQ(model.Log()[i].understood, expected[i].understood) << i;
  }
}

TEST(ControllerModel, HoldsRepliesBackByTheReplyLatency) {
  ControllerConfig config;
  config.replyLatency = 2ms;
  ControllerModel model(config);
  model.Receive(":GM#", 10ms);
  EXPECT_EQ(model.TakeReplies(11999us), "");
  EXPECT_EQ(model.NextReplyTime(), 12ms);
  EXPECT_EQ(model.TakeReplies(12ms), "01#");
  EXPECT_EQ(model.NextReplyTime(), std::nullopt);
  EXPECT_EQ(model.Log().back().time, 12ms);
  EXPECT_EQ(model.Log().back().direction, FrameDirection::kSent);
}

TEST(ControllerModel, RefusesConfigurationsOutOfRange) {
  const std::vector<std::function<void(ControllerConfig&)>> faults = {
      [](ControllerConfig& c) { c.maxTravel = -1; },
      [](ControllerConfig& c) { c.startPosition = -1; },
      [](ControllerConfig& c) { c.startPosition = c.maxTravel + 1; },
      [](ControllerConfig& c) { c.inwardStop = 1; },
      [](ControllerConfig& c) {
        c.inwardStop = -10;
        c.startPosition = -11;
      },
      [](ControllerConfig& c) { c.slowSpeed = 0; },
      [](ControllerConfig& c) { c.mediumSpeed = -5; },
      [](ControllerConfig& c) { c.fastSpeed = 1'000'001; },
      [](ControllerConfig& c) { c.brakingDelay = -1; },
      [](ControllerConfig& c) { c.backlash = -1; },
      [](ControllerConfig& c) { c.replyLatency = -1us; }};
  for (std::size_t i = 0; i < faults.size(); ++i) {
    ControllerConfig config;
    faults[i](config);
    EXPECT_THROW(ControllerModel model(config), DriverError) << "case " << i;
  }
}

}  // namespace
}  // namespace kavrel
