// The discovery responder: any datagram, sent to a real responder on
// loopback, is answered with {"AlpacaPort": N} exactly when it starts with
// "alpacadiscovery", and ignored otherwise; the responder keeps answering.
// After each fuzzed datagram a known probe follows, so that an ignored
// datagram shows as the probe's answer coming first.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <boost/asio/executor_work_guard.hpp>
#include <cerrno>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <thread>

#include "alpaca/discovery.h"
#include "alpaca/http/discovery_responder.h"
#include "fuzz_input.h"

namespace kavrel::fuzz {
namespace {

constexpr int kAlpacaPort = 4321;
constexpr std::string_view kPrefix = "alpacadiscovery";
constexpr std::string_view kProbe = "alpacadiscovery1";
const std::string kAnswer = "{\"AlpacaPort\":" + std::to_string(kAlpacaPort) + "}";

class LoopbackClient {
 public:
  explicit LoopbackClient(int port) : m_Socket(socket(AF_INET, SOCK_DGRAM, 0)) {
    Require(m_Socket >= 0, "no UDP socket");
    timeval timeout{5, 0};  // far beyond any loopback round trip: a lost answer
    setsockopt(m_Socket, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    m_Server.sin_family = AF_INET;
    m_Server.sin_port = htons(static_cast<uint16_t>(port));
    m_Server.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  }
  ~LoopbackClient() { close(m_Socket); }

  void Send(std::string_view datagram) {
    ssize_t sent = 0;
    do {
      sent = sendto(m_Socket, datagram.data(), datagram.size(), 0,
                    reinterpret_cast<const sockaddr*>(&m_Server), sizeof m_Server);
    } while (sent < 0 && errno == EINTR);
    Require(sent == static_cast<ssize_t>(datagram.size()), "a datagram was not sent");
  }
  std::string Receive() {
    char buffer[512];
    // libFuzzer's watchdog alarm interrupts a receive that has a timeout set
    // (such a call is never restarted); that is no lost answer.
    ssize_t received = 0;
    do {
      received = recv(m_Socket, buffer, sizeof buffer, 0);
    } while (received < 0 && errno == EINTR);
    Require(received >= 0, "the responder did not answer the probe");
    return std::string(buffer, static_cast<size_t>(received));
  }

 private:
  int m_Socket;
  sockaddr_in m_Server{};
};

// The responder on its own event loop, as the server runs it; the loop's
// thread lives as long as the process.
struct Rig {
  Rig() {
    responder.Start();
    std::thread([this] { io.run(); }).detach();
  }
  boost::asio::io_context io;
  boost::asio::executor_work_guard<boost::asio::io_context::executor_type> work{io.get_executor()};
  alpaca::DiscoveryResponder responder{io, "127.0.0.1", 0, kAlpacaPort};
  LoopbackClient client{responder.Port()};
};

}  // namespace
}  // namespace kavrel::fuzz

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace kavrel::fuzz;
  // One responder for the whole run, as a server has one for its life. Never
  // destroyed: its loop's thread runs until the process ends.
  static Rig& rig = *new Rig;
  const std::string datagram(reinterpret_cast<const char*>(data), size);
  const bool isRequest = datagram.compare(0, kPrefix.size(), kPrefix) == 0;
  Require(kavrel::alpaca::DiscoveryReply(datagram, kAlpacaPort) == (isRequest ? kAnswer : ""),
          "DiscoveryReply answers the wrong datagrams");
  // Datagrams beyond what UDP carries cannot be sent.
  if (size > 65507) return 0;
  rig.client.Send(datagram);
  rig.client.Send(kProbe);
  if (isRequest) Require(rig.client.Receive() == kAnswer, "a discovery request got another answer");
  Require(rig.client.Receive() == kAnswer, "the probe got another answer");
  return 0;
}
