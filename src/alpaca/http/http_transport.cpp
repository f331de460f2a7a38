#include "alpaca/http/http_transport.h"

#include <sys/resource.h>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/write.hpp>

#include "alpaca/http/http_messages.h"
#include "driver/errors.h"

namespace kavrel::alpaca {

namespace {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

// Descriptors kept free for the serial port, the profile store and the rest
// of the process when connections are many.
constexpr size_t kReservedFiles = 64;
constexpr std::chrono::milliseconds kAcceptPause{100};

// The process's limit of open files (serve raises it to the hard limit first:
// 1,000 connections need the room).
size_t OpenFileRoom() {
  rlimit limit{};
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0) return 1024;
  return limit.rlim_cur == RLIM_INFINITY ? SIZE_MAX : static_cast<size_t>(limit.rlim_cur);
}

[[noreturn]] void CannotListen(const TransportOptions& options) {
  throw DriverError(errors::kUnexpected, errors::kComponentSource,
                    "Cannot listen on " + options.bindAddress + ":" + std::to_string(options.port) +
                        " (is the address assigned here, or the port in use?)");
}

}  // namespace

HttpTransport::HttpTransport(TransportOptions options, Handler handler)
    : m_Options(std::move(options)), m_Handler(std::move(handler)) {}

HttpTransport::~HttpTransport() { Stop(); }

int HttpTransport::Listen() {
  const size_t room = OpenFileRoom();
  m_ConnectionLimit =
      std::min(m_Options.maxConnections, room > 2 * kReservedFiles ? room - kReservedFiles : 1);
  m_Io = std::make_unique<asio::io_context>(1);
  boost::system::error_code error;
  tcp::resolver resolver(*m_Io);
  const auto endpoints =
      resolver.resolve(m_Options.bindAddress, std::to_string(m_Options.port),
                       tcp::resolver::passive | tcp::resolver::numeric_service, error);
  if (error || endpoints.empty()) CannotListen(m_Options);
  const tcp::endpoint endpoint = endpoints.begin()->endpoint();
  m_Acceptor = std::make_unique<tcp::acceptor>(*m_Io);
  // SO_REUSEADDR only: SO_REUSEPORT would let a second server bind the same
  // port and take half of the clients.
  if (m_Acceptor->open(endpoint.protocol(), error) ||
      m_Acceptor->set_option(asio::socket_base::reuse_address(true), error) ||
      m_Acceptor->bind(endpoint, error) ||
      m_Acceptor->listen(asio::socket_base::max_listen_connections, error)) {
    CannotListen(m_Options);
  }
  m_AcceptPause = std::make_unique<asio::steady_timer>(*m_Io);
  return m_Acceptor->local_endpoint().port();
}

void HttpTransport::Start() {
  m_Workers = std::make_unique<RouterWorkers>(m_Options.workers);
  Accept();
  m_EventThread = std::thread([this] { m_Io->run(); });
}

void HttpTransport::Stop() {
  if (!m_Io) return;
  m_Io->stop();
  if (m_EventThread.joinable()) m_EventThread.join();
  // Router calls in progress end here; their answers go nowhere.
  if (m_Workers) m_Workers->Stop();
  m_AcceptPause.reset();
  m_Acceptor.reset();
  // Destroys the connections still held by pending operations, closing them.
  m_Io.reset();
  m_Workers.reset();
}

void HttpTransport::Accept() {
  m_Acceptor->async_accept([this](boost::system::error_code error, tcp::socket socket) {
    if (error == asio::error::operation_aborted) return;
    if (error) {
      // Out of descriptors (or a like failure): try again shortly instead of
      // spinning on a listen queue that stays full.
      m_AcceptPause->expires_after(kAcceptPause);
      m_AcceptPause->async_wait([this](boost::system::error_code waited) {
        if (!waited) Accept();
      });
      return;
    }
    Admit(std::move(socket));
    Accept();
  });
}

void HttpTransport::Admit(tcp::socket socket) {
  boost::system::error_code error;
  const tcp::endpoint peer = socket.remote_endpoint(error);
  if (error) return;
  socket.set_option(tcp::no_delay(true), error);
  std::string address = peer.address().to_string();
  size_t& fromAddress = m_PerAddress[address];
  if (m_Open >= m_ConnectionLimit || fromAddress >= m_Options.maxConnectionsPerAddress) {
    if (fromAddress == 0) m_PerAddress.erase(address);
    const std::string reason = m_Open >= m_ConnectionLimit
                                   ? "the server holds as many connections as it takes (" +
                                         std::to_string(m_ConnectionLimit) + ")"
                                   : "too many connections from this address (" +
                                         std::to_string(m_Options.maxConnectionsPerAddress) + ")";
    // A short answer where the socket takes it at once, then the close.
    const std::string busy =
        FormatReply(TextReply(503, "Refused: " + reason + "; try again later"), {false, false});
    socket.non_blocking(true, error);
    socket.write_some(asio::buffer(busy), error);
    socket.shutdown(tcp::socket::shutdown_both, error);
    return;
  }
  ++fromAddress;
  ++m_Open;
  ConnectionHost& host = *this;
  std::make_shared<HttpConnection>(std::move(socket), std::move(address), host, m_Options.limits)
      ->Start();
}

void HttpTransport::Dispatch(HttpRequest request, std::function<void(HttpReply)> answer) {
  m_Workers->Post([this, request = std::move(request), answer = std::move(answer)]() mutable {
    HttpReply reply;
    try {
      reply = m_Handler(request);
    } catch (const std::exception& error) {
      reply = TextReply(500, std::string("Internal error: ") + error.what());
    }
    answer(std::move(reply));
  });
}

void HttpTransport::Closed(const std::string& address) {
  --m_Open;
  auto found = m_PerAddress.find(address);
  if (found != m_PerAddress.end() && --found->second == 0) m_PerAddress.erase(found);
}

}  // namespace kavrel::alpaca
