// The halt channel on POSIX for the command line: the holder's end over
// HaltChannelServer on a HaltChannelLoop (one for every channel of the
// process, not a thread per device), the asking end over RequestHalt, and
// the holders of a device from /proc.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "cli/halt_channel.h"

namespace kavrel {
class HaltChannelLoop;
}

namespace kavrel::cli {

// For kavrel move and kavrel indi: every channel opened here shares one loop
// on a thread of its own, there while any of them is.
std::unique_ptr<HaltChannel> OpenPosixHaltChannel(HaltChannel::Handler handler);

// For kavrel serve, whose main thread has nothing to do but wait for the
// stop: every focuser's channel on one loop that this waiting thread runs,
// so that the channels cost the server no thread, and a halt from another
// shell never waits behind the network thread's work (its clients, its log
// lines to a terminal or pipe that may block). From the stop on, while the
// server closes its ports, the loop runs on a thread of its own.
class ServerHaltChannels {
 public:
  ServerHaltChannels();
  // Every channel opened here must be gone first.
  ~ServerHaltChannels();
  ServerHaltChannels(const ServerHaltChannels&) = delete;
  ServerHaltChannels& operator=(const ServerHaltChannels&) = delete;

  std::unique_ptr<HaltChannel> Open(HaltChannel::Handler handler);
  // Runs the loop on this thread until `stopDescriptor` is readable, then on
  // a thread of its own until destroyed. A request that comes before is
  // answered once this runs.
  void ServeUntil(int stopDescriptor);

 private:
  std::shared_ptr<HaltChannelLoop> m_Loop;
};

// Tries every place a holder of `devicePath` may listen (see
// HaltChannelCandidates); a kavrel holder that has only just opened the port
// gets a moment to start listening.
std::optional<HolderHaltReply> AskPosixHolderToHalt(const std::string& devicePath);

std::vector<PortHolder> PosixPortHolders(const std::string& devicePath);

}  // namespace kavrel::cli
