// Who is at the other end of a connected UNIX socket, as the kernel says
// (SO_PEERCRED), and whether this process deals with them: the halt channel
// talks only to its own user and root, whichever end it is.
#pragma once

#include <sys/types.h>

#include <optional>

namespace kavrel {

struct PeerCredentials {
  pid_t pid = 0;
  uid_t uid = 0;
};

// Nothing when the kernel does not say.
std::optional<PeerCredentials> ReadPeerCredentials(int socketDescriptor);

// The same user as this process, or root; root itself deals with anyone.
bool IsTrustedPeer(const PeerCredentials& peer);

}  // namespace kavrel
