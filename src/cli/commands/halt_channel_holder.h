// The holder's side of a halt from another shell: while a command (move,
// serve, indi) holds the port, its serial ports serve the host's HaltChannel
// for their device, and a request halts the attached focuser through a
// caller group of its own on the focuser's one queue, urgent, ahead of
// whatever any front end has queued, then answers with the position after
// the stop. The channel's loop (which may serve other focusers' channels)
// never waits: the halt's answer comes back to it, and nothing the command
// does waits for the channel.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "cli/commands/handed_on_notices.h"
#include "cli/halt_channel.h"
#include "driver/hosted_focuser.h"
#include "platform/forwarding_services.h"

namespace kavrel::cli {

class HaltChannelHolder {
 public:
  // Makes the host's channel for the given handler; may return none.
  using OpenChannel = std::function<std::unique_ptr<HaltChannel>(HaltChannel::Handler)>;

  using Notice = std::function<void(const std::string&)>;

  // Must outlive the focuser it is attached to: a halt under way uses it.
  // With `notice` (any thread), lines for the user go there at once, else
  // they wait for TakeNotices.
  explicit HaltChannelHolder(const OpenChannel& open, Notice notice = {});
  // Detaches, then the channel goes: a request in hand hears "stopping".
  ~HaltChannelHolder();
  HaltChannelHolder(const HaltChannelHolder&) = delete;
  HaltChannelHolder& operator=(const HaltChannelHolder&) = delete;

  // From now on requests halt `focuser`; until Detach, which must come before
  // it goes.
  void Attach(HostedFocuser& focuser);
  void Detach();

  // Called by the serial ports as they open and close.
  void Serve(const std::string& devicePath);
  void Unserve();

  // The process whose request last halted the focuser while it moved.
  std::optional<int64_t> HaltRequestedBy() const;
  // Lines for the user: the channel could not be served, a request came in.
  std::vector<std::string> TakeNotices();

 private:
  void Halt(int64_t requesterPid, CallerExecutor& loop, HaltChannel::Reply reply);
  void Tell(std::string line);

  mutable std::mutex m_Mutex;
  HostedFocuser* m_Focuser = nullptr;       // guarded by m_Mutex
  std::unique_ptr<ApartmentCalls> m_Calls;  // on its queue; guarded by m_Mutex
  std::optional<int64_t> m_RequestedBy;     // guarded by m_Mutex
  std::vector<std::string> m_Notices;       // guarded by m_Mutex
  bool m_FailureTold = false;               // guarded by m_Mutex
  Notice m_Notice;
  // m_Notice for the lines written from the channel's loop, which must not wait
  // for the console; shared with the answers still on their way.
  std::shared_ptr<HandedOnNotices> m_LoopNotices;
  std::unique_ptr<HaltChannel> m_Channel;
};

// Services whose serial ports serve the holder's channel while they are open.
class HaltChannelServices : public ForwardingServices {
 public:
  HaltChannelServices(PlatformServices& inner, HaltChannelHolder& holder)
      : ForwardingServices(inner), m_Holder(holder) {}
  std::unique_ptr<HelperSerial> CreateSerial() override;

 private:
  HaltChannelHolder& m_Holder;
};

}  // namespace kavrel::cli
