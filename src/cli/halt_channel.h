// Halts that come from another process on this machine: `kavrel halt` in
// another shell, while this process (kavrel move, serve or indi) holds the
// port. The holder serves a HaltChannel while its port is open; the asking
// side reaches it through the host. The host says how (POSIX: a UNIX socket
// named after the device, for this user and root only).
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace kavrel {
class CallerExecutor;
}

namespace kavrel::cli {

// What the holder answers: halted (with the position after the stop where
// the controller has one), or the failure of its halt.
struct RemoteHaltOutcome {
  bool halted = false;
  std::optional<int32_t> position;
  std::string failure;
};

// The holder's end.
class HaltChannel {
 public:
  // Answers one request, once, from any thread.
  using Reply = std::function<void(RemoteHaltOutcome)>;
  // Runs on the channel's loop, which may serve other devices' channels, so
  // it must not block: it starts the halt with `loop` as the caller that
  // hears the driver's answer (and its deadline), and replies from there.
  using Handler = std::function<void(int64_t requesterPid, CallerExecutor& loop, Reply reply)>;
  // The handler never runs after this.
  virtual ~HaltChannel() = default;
  // Answers for `devicePath` from now on; a DriverError says why it cannot.
  // Never waits for a client.
  virtual void Serve(const std::string& devicePath) = 0;
  virtual void Unserve() = 0;
};

// The asking end's view of a holder that answered.
struct HolderHaltReply {
  int64_t holderPid = 0;
  RemoteHaltOutcome outcome;
};

// A process that has a device open, for naming it.
struct PortHolder {
  int64_t pid = 0;
  std::string name;  // empty when the system does not say
};

}  // namespace kavrel::cli
