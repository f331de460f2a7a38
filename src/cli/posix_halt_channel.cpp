/*
 * Carries a halt request between the process that has a focuser's serial device open and another
 * that wants the motor stopped. On the holder's side, a channel joins a server to an event loop: a
 * request reaches the handler with the peer's pid, and the handler's outcome goes back as the
 * answer. On the asking side, the device path is made canonical, its holders are looked up and
 * candidate sockets are tried until one replies. Channels share a loop, either the process-wide
 * one or the one a ServerHaltChannels owns.
 */
#include "cli/posix_halt_channel.h"

#include <algorithm>
#include <mutex>
#include <thread>

#include "platform/apartment_calls.h"
#include "platform/posix/halt_channel/device_holders.h"
#include "platform/posix/halt_channel/halt_channel_address.h"
#include "platform/posix/halt_channel/halt_channel_client.h"
#include "platform/posix/halt_channel/halt_channel_loop.h"
#include "platform/posix/halt_channel/halt_channel_server.h"

namespace kavrel::cli {
namespace {

// The holder's halt waits behind at most one transaction of 10 s.
constexpr std::chrono::seconds kAnswerTimeout{15};
// How long a kavrel holder without a socket yet is given to make one.
constexpr int kListenAttempts = 20;
// Slept after each failed attempt, so 20 attempts add up to 20 x 50 ms = 1 s of pauses, besides
// the time the attempts take.
constexpr std::chrono::milliseconds kListenPause{50};

// The loop as the caller of the holder's halt: the driver's answer and the
// call's deadline (steady clock time) run on the loop.
class LoopCaller : public CallerExecutor {
 public:
  explicit LoopCaller(HaltChannelLoop& loop) : m_Loop(loop) {}
  void Post(std::function<void()> answer) override { m_Loop.Post(std::move(answer)); }
  // `deadline` is a point counted from the steady clock's epoch, not a delay from now; the cast
  // only changes its unit to the clock's own.
  std::shared_ptr<void> ExpireAt(std::chrono::microseconds deadline,
                                 std::function<void()> expire) override {
    return m_Loop.RunAt(
        std::chrono::steady_clock::time_point(
            std::chrono::duration_cast<std::chrono::steady_clock::duration>(deadline)),
        std::move(expire));
  }

 private:
  HaltChannelLoop& m_Loop;
};

halt_channel::Answer ToAnswer(const RemoteHaltOutcome& outcome) {
  halt_channel::Answer answer;
  answer.kind =
      outcome.halted ? halt_channel::Answer::Kind::kHalted : halt_channel::Answer::Kind::kFailed;
  answer.position = outcome.position;
  answer.text = outcome.failure;
  return answer;
}

class PosixHaltChannel : public HaltChannel {
 public:
  // The server's callback uses m_Caller through `this`, so m_Caller is declared before m_Server
  // and outlives it. The reply moves into the outcome callback, which lets the handler answer
  // after it has returned.
  PosixHaltChannel(std::shared_ptr<HaltChannelLoop> loop, Handler handler)
      : m_Loop(std::move(loop)),
        m_Caller(*m_Loop),
        m_Server(*m_Loop, [this, handler = std::move(handler)](const PeerCredentials& peer,
                                                               HaltChannelLoop::Reply reply) {
          handler(peer.pid, m_Caller, [reply = std::move(reply)](RemoteHaltOutcome outcome) {
            reply(ToAnswer(outcome));
          });
        }) {}
  void Serve(const std::string& devicePath) override { m_Server.Serve(devicePath); }
  void Unserve() override { m_Server.Unserve(); }

 private:
  std::shared_ptr<HaltChannelLoop> m_Loop;  // first: it goes last
  LoopCaller m_Caller;
  HaltChannelServer m_Server;
};

// The loop of every channel OpenPosixHaltChannel opens, while any is open.
std::shared_ptr<HaltChannelLoop> ProcessLoop() {
  // The static pointer is weak so that the channels alone keep the loop alive; the next call after
  // the last one closes makes a new loop. The mutex keeps two first callers from making one each.
  // The loop is stored only once started, so if Start throws, the next call tries afresh.
  static std::mutex mutex;
  static std::weak_ptr<HaltChannelLoop> shared;
  std::lock_guard lock(mutex);
  std::shared_ptr<HaltChannelLoop> loop = shared.lock();
  if (!loop) {
    loop = std::make_shared<HaltChannelLoop>();
    loop->Start();
    shared = loop;
  }
  return loop;
}

std::optional<HolderHaltReply> AskOnce(const std::string& device,
                                       const std::vector<DeviceHolder>& holders) {
  std::vector<uid_t> users;
  for (const DeviceHolder& holder : holders) users.push_back(holder.uid);
  for (const std::filesystem::path& socket : HaltChannelCandidates(device, users)) {
    const std::optional<HaltChannelReply> reply = RequestHalt(socket, kAnswerTimeout);
    // Only silence moves on to the next socket. A reply that the halt failed ends the search too,
    // and its failure text reaches the caller.
    if (!reply) continue;
    HolderHaltReply converted;
    converted.holderPid = reply->holder.pid;
    converted.outcome.halted = reply->answer.kind == halt_channel::Answer::Kind::kHalted;
    converted.outcome.position = reply->answer.position;
    converted.outcome.failure = reply->answer.text;
    return converted;
  }
  return std::nullopt;
}

}  // namespace

std::unique_ptr<HaltChannel> OpenPosixHaltChannel(HaltChannel::Handler handler) {
  return std::make_unique<PosixHaltChannel>(ProcessLoop(), std::move(handler));
}

// The loop is left unstarted here, unlike in ProcessLoop, because the thread that calls ServeUntil
// is to run it first.
ServerHaltChannels::ServerHaltChannels() : m_Loop(std::make_shared<HaltChannelLoop>()) {}

ServerHaltChannels::~ServerHaltChannels() = default;

std::unique_ptr<HaltChannel> ServerHaltChannels::Open(HaltChannel::Handler handler) {
  return std::make_unique<PosixHaltChannel>(m_Loop, std::move(handler));
}

void ServerHaltChannels::ServeUntil(int stopDescriptor) {
  m_Loop->RunUntil(stopDescriptor);
  m_Loop->Start();
}

std::optional<HolderHaltReply> AskPosixHolderToHalt(const std::string& devicePath) {
  const std::string device = CanonicalDevicePath(devicePath);
  for (int attempt = 0; attempt < kListenAttempts; ++attempt) {
    // Looked up anew on each attempt, as holders come and go. The sockets are tried before the
    // names are checked, so a holder under another name can still answer; it just earns no further
    // attempts.
    const std::vector<DeviceHolder> holders = FindDeviceHolders(device);
    if (std::optional<HolderHaltReply> reply = AskOnce(device, holders)) return reply;
    const bool kavrelHolds =
        std::any_of(holders.begin(), holders.end(),
                    [](const DeviceHolder& holder) { return holder.name == "kavrel"; });
    if (!kavrelHolds) return std::nullopt;
    std::this_thread::sleep_for(kListenPause);
  }
  return std::nullopt;
}

std::vector<PortHolder> PosixPortHolders(const std::string& devicePath) {
  std::vector<PortHolder> holders;
  for (const DeviceHolder& holder : FindDeviceHolders(CanonicalDevicePath(devicePath))) {
    holders.push_back({holder.pid, holder.name});
  }
  return holders;
}

}  // namespace kavrel::cli
