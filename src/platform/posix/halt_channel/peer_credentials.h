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

// Whether a client may ask this process to halt: its own user, or root.
bool MayRequestHalt(const PeerCredentials& client);
// Whether a holder may be asked: this user's, or root's; root asks anyone's.
bool MayBeAskedToHalt(const PeerCredentials& holder);

}  // namespace kavrel
