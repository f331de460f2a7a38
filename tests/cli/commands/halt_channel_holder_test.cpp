// kavrel move as the holder of a halt from another process, on a scripted
// controller and the virtual clock: the channel is served while the port is
// open, and a request from another thread halts through the driver, urgent.
#include "cli/commands/halt_channel_holder.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <thread>
#include <vector>

#include "cli_test_host.h"

namespace kavrel::cli::testing {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

struct ChannelRecord {
  HaltChannel::Handler handler;
  std::vector<std::string> served;
  int unserved = 0;
  std::thread asking;  // the channel's loop while a request runs
};

// As the real channel does, its destruction waits for a request under way:
// the holder's handler never runs after the holder is gone.
class RecordingChannel : public HaltChannel {
 public:
  explicit RecordingChannel(ChannelRecord& record) : m_Record(record) {}
  ~RecordingChannel() override {
    if (m_Record.asking.joinable()) m_Record.asking.join();
  }
  void Serve(const std::string& devicePath) override { m_Record.served.push_back(devicePath); }
  void Unserve() override { ++m_Record.unserved; }

 private:
  ChannelRecord& m_Record;
};

TEST(HaltChannelHolderTest, AMoveHaltedFromAnotherProcessStopsAndSaysWho) {
  CliTestHost host;
  // An absolute controller at 10000 (GP "2710") whose motor never stops by
  // itself (GI "01"): only the halt ends the move.
  host.replies = {
      {":GM#", "01#"}, {":GP#", "2710#"}, {":GD#", "05#"}, {":GR#", "L#"}, {":GI#", "01#"}};
  ChannelRecord record;
  host.openHaltChannel = [&record](HaltChannel::Handler handler) {
    record.handler = std::move(handler);
    return std::make_unique<RecordingChannel>(record);
  };
  std::optional<RemoteHaltOutcome> outcome;
  host.onPause = [&](int pauses) {
    if (pauses == 3) {
      EXPECT_THAT(record.served, ElementsAre(kavrel::testing::ScriptedSerial::kDevicePath));
      // The channel's loop, as a thread that waits for the answer: the
      // move's next pause runs the halt on the apartment.
      record.asking = std::thread([&] {
        WaitingCaller loop(ApartmentCalls::SteadyClock());
        bool answered = false;
        record.handler(4321, loop, [&](RemoteHaltOutcome told) {
          outcome = std::move(told);
          answered = true;
        });
        loop.RunUntil([&] { return answered; });
      });
    }
    ASSERT_LT(pauses, 100'000) << "the halt never ran";
  };
  const int status = host.Run({"move", "30000"});
  ASSERT_FALSE(record.asking.joinable()) << "the channel outlived the move";
  EXPECT_EQ(status, 1) << host.err.str();
  EXPECT_THAT(host.err.str(), HasSubstr("halted: kavrel halt (process 4321) stopped the focuser"));
  ASSERT_TRUE(outcome);
  EXPECT_TRUE(outcome->halted) << outcome->failure;
  EXPECT_EQ(outcome->position, 10000);
  const std::vector<std::string> frames = host.Frames();
  const auto go = std::find(frames.begin(), frames.end(), ":FG#");
  ASSERT_NE(go, frames.end());
  EXPECT_NE(std::find(go, frames.end(), ":FQ#"), frames.end());
  EXPECT_EQ(record.unserved, 1);  // with the unlink
}

// A caller that keeps the answers until the test runs them.
class KeptAnswers : public CallerExecutor {
 public:
  void Post(std::function<void()> answer) override { answers.push_back(std::move(answer)); }
  std::shared_ptr<void> ExpireAt(std::chrono::microseconds, std::function<void()>) override {
    return nullptr;  // the test runs the answer itself, long before any deadline
  }
  void RunAll() {
    for (size_t index = 0; index < answers.size(); ++index) answers[index]();
    answers.clear();
  }
  std::vector<std::function<void()>> answers;
};

// What the asking process hears and what the holder's own line says, for a
// halt that works, one whose stop cannot be sent, and one that comes before
// any focuser is there.
TEST(HaltChannelHolderTest, TheHoldersLineSaysWhetherTheHaltItWasAskedForWorked) {
  struct Row {
    const char* name;
    bool attached;
    bool stopFails;
    bool halted;
    const char* heard;  // in the reply's failure
    const char* line;   // the holder's line, empty for none
  };
  const std::vector<Row> rows{
      {"halted", true, false, true, "", "Halted for kavrel halt (process 77)."},
      {"stop not sent", true, true, false, "injected",
       "The halt asked by kavrel halt (process 77) failed: "},
      {"no focuser yet", false, false, false, "this kavrel process is not ready yet", ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    kavrel::testing::TestServices services;
    services
        .nextSerial = std::make_unique<kavrel::testing::ScriptedSerial>(kavrel::testing::ReplyTable(
        {{":GM#", "01#"}, {":GP#", "2710#"}, {":GD#", "05#"}, {":GR#", "L#"}, {":GI#", "01#"}}));
    std::vector<std::string> lines;  // written by the holder's own writer
    std::optional<RemoteHaltOutcome> heard;
    {
      ChannelRecord record;
      HaltChannelHolder holder(
          [&record](HaltChannel::Handler handler) {
            record.handler = std::move(handler);
            return std::make_unique<RecordingChannel>(record);
          },
          [&lines](const std::string& line) { lines.push_back(line); });
      HostedFocuser focuser(services);
      focuser.Wait([](Focuser& driver) { driver.Link(true); });
      if (row.attached) holder.Attach(focuser);
      if (row.stopFails) {
        services.serial->Fail(kavrel::testing::SerialOperation::Transmit,
                              kavrel::testing::InjectedSerialFailure("injected"), true);
      }
      KeptAnswers loop;
      record.handler(77, loop, [&heard](RemoteHaltOutcome outcome) { heard = outcome; });
      services.apartment.Advance(std::chrono::milliseconds(0));  // the halt runs
      loop.RunAll();
      holder.Detach();
    }  // the holder's writer has written its lines
    ASSERT_TRUE(heard);
    EXPECT_EQ(heard->halted, row.halted) << heard->failure;
    EXPECT_THAT(heard->failure, HasSubstr(row.heard));
    if (row.halted) {
      EXPECT_EQ(heard->position, 10000);
    }
    if (*row.line == 0) {
      EXPECT_THAT(lines, ::testing::IsEmpty());
    } else {
      ASSERT_EQ(lines.size(), 1u);
      EXPECT_THAT(lines[0], ::testing::StartsWith(row.line));
    }
  }
}

}  // namespace
}  // namespace kavrel::cli::testing
