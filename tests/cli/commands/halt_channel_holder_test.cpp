// kavrel move as the holder of a halt from another process, on a scripted
// controller and the virtual clock: the channel is served while the port is
// open, and a request from another thread halts through the driver, urgent.
#include "cli/commands/halt_channel_holder.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <thread>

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

}  // namespace
}  // namespace kavrel::cli::testing
