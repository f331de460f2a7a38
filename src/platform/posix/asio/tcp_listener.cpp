#include "platform/posix/asio/tcp_listener.h"

#include <utility>

namespace kavrel {

namespace asio = boost::asio;
using asio::ip::tcp;

TcpListener::TcpListener(asio::io_context& io, Admit admit, Log log,
                         std::chrono::milliseconds pause)
    : m_Admit(std::move(admit)),
      m_Log(std::move(log)),
      m_Pause(pause),
      m_Acceptor(io),
      m_PauseTimer(io) {}

int TcpListener::Listen(const std::string& address, int port, const CannotListen& cannotListen) {
  boost::system::error_code error;
  tcp::resolver resolver(m_Acceptor.get_executor());
  const auto endpoints =
      resolver.resolve(address, std::to_string(port),
                       tcp::resolver::passive | tcp::resolver::numeric_service, error);
  if (error || endpoints.empty()) throw cannotListen(error);
  const tcp::endpoint endpoint = endpoints.begin()->endpoint();
  // SO_REUSEADDR only: SO_REUSEPORT would let a second server bind the same
  // port and take half of the clients.
  if (m_Acceptor.open(endpoint.protocol(), error) ||
      m_Acceptor.set_option(asio::socket_base::reuse_address(true), error) ||
      m_Acceptor.bind(endpoint, error) ||
      m_Acceptor.listen(asio::socket_base::max_listen_connections, error)) {
    throw cannotListen(error);
  }
  return m_Acceptor.local_endpoint().port();
}

void TcpListener::Start() { Accept(); }

void TcpListener::Close() {
  boost::system::error_code ignored;
  m_Acceptor.close(ignored);
  m_PauseTimer.cancel();
}

void TcpListener::Accept() {
  m_Acceptor.async_accept([this](boost::system::error_code error, tcp::socket socket) {
    if (error == asio::error::operation_aborted || !m_Acceptor.is_open()) return;
    if (error) {
      // Out of descriptors the next accept fails at once too: pause, so the
      // loop serves the clients it has instead of spinning.
      if (!m_Failing && m_Log) {
        m_Log("cannot accept a client: " + error.message() + "; trying again every " +
              std::to_string(m_Pause.count()) + " ms");
      }
      m_Failing = true;
      m_PauseTimer.expires_after(m_Pause);
      m_PauseTimer.async_wait([this](boost::system::error_code waited) {
        if (!waited) Accept();
      });
      return;
    }
    m_Failing = false;
    boost::system::error_code ignored;
    socket.set_option(tcp::no_delay(true), ignored);
    m_Admit(std::move(socket));
    Accept();
  });
}

}  // namespace kavrel
