#include "platform/posix/streams/tcp_stream_server.h"

#include <array>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/write.hpp>
#include <deque>
#include <map>

#include "driver/driver_error.h"
#include "driver/errors.h"
#include "platform/posix/streams/stream_thread_impl.h"

namespace kavrel {

namespace asio = boost::asio;
using asio::ip::tcp;

class TcpStreamServer::Impl {
 public:
  Impl(StreamThread& thread, TcpStreamOptions options, StreamEvents events, Log log)
      : m_Io(thread.Internals().io),
        m_Options(std::move(options)),
        m_Events(std::move(events)),
        m_Log(std::move(log)),
        m_Acceptor(m_Io) {}

  int Listen() {
    boost::system::error_code error;
    tcp::resolver resolver(m_Io);
    const auto endpoints =
        resolver.resolve(m_Options.bindAddress, std::to_string(m_Options.port),
                         tcp::resolver::passive | tcp::resolver::numeric_service, error);
    if (error || endpoints.empty()) CannotListen(error);
    const tcp::endpoint endpoint = endpoints.begin()->endpoint();
    if (m_Acceptor.open(endpoint.protocol(), error) ||
        m_Acceptor.set_option(asio::socket_base::reuse_address(true), error) ||
        m_Acceptor.bind(endpoint, error) ||
        m_Acceptor.listen(asio::socket_base::max_listen_connections, error)) {
      CannotListen(error);
    }
    const int port = m_Acceptor.local_endpoint().port();
    asio::post(m_Io, [this] { Accept(); });
    return port;
  }

  void Write(uint64_t client, const std::string& bytes) {
    auto found = m_Connections.find(client);
    if (found == m_Connections.end()) return;
    const std::shared_ptr<Connection> connection = found->second;
    if (connection->dropping) return;
    if (connection->queuedBytes + bytes.size() > m_Options.maxQueuedBytes) {
      m_Log("client " + std::to_string(client) + " is not reading (over " +
            std::to_string(m_Options.maxQueuedBytes) + " bytes waiting): dropped");
      connection->dropping = true;
      asio::post(m_Io, [this, connection] { Close(connection); });
      return;
    }
    connection->queue.push_back(bytes);
    connection->queuedBytes += bytes.size();
    if (connection->queue.size() == 1) WriteNext(connection);
  }

  void CloseAll() {
    boost::system::error_code ignored;
    m_Acceptor.close(ignored);
    for (auto& entry : m_Connections) entry.second->socket.close(ignored);
    m_Connections.clear();
  }

 private:
  struct Connection {
    explicit Connection(tcp::socket socket, uint64_t id) : socket(std::move(socket)), id(id) {}
    tcp::socket socket;
    uint64_t id;
    std::array<char, 16 * 1024> buffer{};
    std::deque<std::string> queue;
    std::size_t queuedBytes = 0;
    bool dropping = false;
    bool closed = false;
  };

  [[noreturn]] void CannotListen(const boost::system::error_code& error) {
    throw DriverError(errors::kUnexpected, errors::kComponentSource,
                      "Cannot listen on " + m_Options.bindAddress + ":" +
                          std::to_string(m_Options.port) + ": " + error.message() +
                          " (is the address assigned here, or the port in use?)");
  }

  void Accept() {
    m_Acceptor.async_accept([this](boost::system::error_code error, tcp::socket socket) {
      if (error == asio::error::operation_aborted || !m_Acceptor.is_open()) return;
      if (!error) Admit(std::move(socket));
      Accept();
    });
  }

  void Admit(tcp::socket socket) {
    boost::system::error_code ignored;
    if (m_Connections.size() >= m_Options.maxClients) {
      m_Log("turned a client away: " + std::to_string(m_Options.maxClients) +
            " clients are connected already");
      socket.close(ignored);
      return;
    }
    socket.set_option(tcp::no_delay(true), ignored);
    const uint64_t id = m_NextId++;
    auto connection = std::make_shared<Connection>(std::move(socket), id);
    m_Connections[id] = connection;
    m_Events.opened(id);
    Read(connection);
  }

  void Read(const std::shared_ptr<Connection>& connection) {
    connection->socket.async_read_some(
        asio::buffer(connection->buffer),
        [this, connection](boost::system::error_code error, std::size_t length) {
          if (connection->closed) return;
          if (error) {
            Close(connection);
            return;
          }
          m_Events.received(connection->id, std::string_view(connection->buffer.data(), length));
          Read(connection);
        });
  }

  void WriteNext(const std::shared_ptr<Connection>& connection) {
    asio::async_write(connection->socket, asio::buffer(connection->queue.front()),
                      [this, connection](boost::system::error_code error, std::size_t) {
                        if (connection->closed) return;
                        if (error) {
                          Close(connection);
                          return;
                        }
                        connection->queuedBytes -= connection->queue.front().size();
                        connection->queue.pop_front();
                        if (!connection->queue.empty()) WriteNext(connection);
                      });
  }

  void Close(const std::shared_ptr<Connection>& connection) {
    if (connection->closed) return;
    connection->closed = true;
    boost::system::error_code ignored;
    connection->socket.shutdown(tcp::socket::shutdown_both, ignored);
    connection->socket.close(ignored);
    m_Connections.erase(connection->id);
    m_Events.closed(connection->id);
  }

  asio::io_context& m_Io;
  TcpStreamOptions m_Options;
  StreamEvents m_Events;
  Log m_Log;
  tcp::acceptor m_Acceptor;
  std::map<uint64_t, std::shared_ptr<Connection>> m_Connections;
  uint64_t m_NextId = 1;
};

TcpStreamServer::TcpStreamServer(StreamThread& thread, TcpStreamOptions options,
                                 StreamEvents events, Log log)
    : m_Impl(
          std::make_unique<Impl>(thread, std::move(options), std::move(events), std::move(log))) {}

TcpStreamServer::~TcpStreamServer() { m_Impl->CloseAll(); }

int TcpStreamServer::Listen() { return m_Impl->Listen(); }

void TcpStreamServer::Write(uint64_t client, const std::string& bytes) {
  m_Impl->Write(client, bytes);
}

void TcpStreamServer::CloseAll() { m_Impl->CloseAll(); }

}  // namespace kavrel
