/*
 * Asks the kernel who is at the other end of a socket and decides by effective user id, once for
 * each end.
 */
#include "platform/posix/halt_channel/peer_credentials.h"

#include <sys/socket.h>
#include <unistd.h>

namespace kavrel {

std::optional<PeerCredentials> ReadPeerCredentials(int socketDescriptor) {
  ucred credentials{};
  socklen_t length = sizeof credentials;
  if (::getsockopt(socketDescriptor, SOL_SOCKET, SO_PEERCRED, &credentials, &length) != 0 ||
      length != sizeof credentials) {
    return std::nullopt;
  }
  return PeerCredentials{credentials.pid, credentials.uid};
}

bool MayRequestHalt(const PeerCredentials& client) {
  return client.uid == ::geteuid() || client.uid == 0;
}

bool MayBeAskedToHalt(const PeerCredentials& holder) {
  const uid_t self = ::geteuid();
  // Root may ask a holder of user 1000, which accepts it through the uid 0 case of MayRequestHalt.
  return holder.uid == self || holder.uid == 0 || self == 0;
}

}  // namespace kavrel
