// A loopback TCP port that a socket of the test listens on while this lives,
// for the rows where kavrel finds its port taken.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>

namespace kavrel::e2e {

class OccupiedLoopbackPort {
 public:
  OccupiedLoopbackPort() {
    m_Socket = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (m_Socket < 0 ||
        ::bind(m_Socket, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(m_Socket, 1) != 0 ||
        ::getsockname(m_Socket, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
      return;  // Port() stays empty, which the rows check
    }
    m_Port = std::to_string(ntohs(address.sin_port));
  }
  ~OccupiedLoopbackPort() {
    if (m_Socket >= 0) ::close(m_Socket);
  }
  OccupiedLoopbackPort(const OccupiedLoopbackPort&) = delete;
  OccupiedLoopbackPort& operator=(const OccupiedLoopbackPort&) = delete;

  const std::string& Port() const { return m_Port; }

 private:
  int m_Socket = -1;
  std::string m_Port;
};

}  // namespace kavrel::e2e
