#include "cli/posix_halt_channel.h"

#include <algorithm>
#include <thread>

#include "platform/posix/halt_channel/device_holders.h"
#include "platform/posix/halt_channel/halt_channel_address.h"
#include "platform/posix/halt_channel/halt_channel_client.h"
#include "platform/posix/halt_channel/halt_channel_server.h"

namespace kavrel::cli {
namespace {

// The holder's halt waits behind at most one transaction of 10 s.
constexpr std::chrono::seconds kAnswerTimeout{15};
// How long a kavrel holder without a socket yet is given to make one.
constexpr int kListenAttempts = 20;
constexpr std::chrono::milliseconds kListenPause{50};

class PosixHaltChannel : public HaltChannel {
 public:
  explicit PosixHaltChannel(Handler handler)
      : m_Server([handler = std::move(handler)](const PeerCredentials& peer) {
          const RemoteHaltOutcome outcome = handler(peer.pid);
          halt_channel::Answer answer;
          answer.kind = outcome.halted ? halt_channel::Answer::Kind::kHalted
                                       : halt_channel::Answer::Kind::kFailed;
          answer.position = outcome.position;
          answer.text = outcome.failure;
          return answer;
        }) {}
  void Serve(const std::string& devicePath) override { m_Server.Serve(devicePath); }
  void Unserve() override { m_Server.Unserve(); }

 private:
  HaltChannelServer m_Server;
};

std::optional<HolderHaltReply> AskOnce(const std::string& device,
                                       const std::vector<DeviceHolder>& holders) {
  std::vector<uid_t> users;
  for (const DeviceHolder& holder : holders) users.push_back(holder.uid);
  for (const std::filesystem::path& socket : HaltChannelCandidates(device, users)) {
    const std::optional<HaltChannelReply> reply = RequestHalt(socket, kAnswerTimeout);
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
  return std::make_unique<PosixHaltChannel>(std::move(handler));
}

std::optional<HolderHaltReply> AskPosixHolderToHalt(const std::string& devicePath) {
  const std::string device = CanonicalDevicePath(devicePath);
  for (int attempt = 0; attempt < kListenAttempts; ++attempt) {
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
