// The halt channel on POSIX for the command line: the holder's end over
// HaltChannelServer, the asking end over RequestHalt, and the holders of a
// device from /proc.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "cli/halt_channel.h"

namespace kavrel::cli {

std::unique_ptr<HaltChannel> OpenPosixHaltChannel(HaltChannel::Handler handler);

// Tries every place a holder of `devicePath` may listen (see
// HaltChannelCandidates); a kavrel holder that has only just opened the port
// gets a moment to start listening.
std::optional<HolderHaltReply> AskPosixHolderToHalt(const std::string& devicePath);

std::vector<PortHolder> PosixPortHolders(const std::string& devicePath);

}  // namespace kavrel::cli
