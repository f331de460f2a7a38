// The asking end of the halt channel: connects to a holder's socket, makes
// sure the holder is this user or root (SO_PEERCRED), sends "halt" and waits
// for the one answer line.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <optional>

#include "platform/posix/halt_channel/halt_channel_protocol.h"
#include "platform/posix/halt_channel/peer_credentials.h"

namespace kavrel {

struct HaltChannelReply {
  PeerCredentials holder;
  halt_channel::Answer answer;
};

// Nothing when no holder listens at `socket` (no such socket, one left by a
// holder that has gone, or one in a directory this user may not enter).
// Fails with a DriverError when a holder is there but is another user's, or
// does not answer within `timeout`, or answers something unreadable.
std::optional<HaltChannelReply> RequestHalt(const std::filesystem::path& socket,
                                            std::chrono::milliseconds timeout);

}  // namespace kavrel
