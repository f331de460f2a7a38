// The HTTP/1.1 server under the Router: one event thread (Boost.Asio) holds
// every connection, waiting ones cost no thread, and complete requests go to
// a pool of workers because a router call may wait on the driver. Limits keep
// a busy or hostile network from exhausting it: connections in all and per
// client address, one deadline per request, sizes of head and body.
#pragma once

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <thread>

#include "alpaca/http/http_connection.h"
#include "alpaca/router_workers.h"

namespace kavrel::alpaca {

struct TransportOptions {
  std::string bindAddress = "127.0.0.1";
  int port = 0;  // 0 picks a free port
  size_t workers = 64;
  size_t maxConnections = 4096;
  size_t maxConnectionsPerAddress = 64;
  ConnectionLimits limits;
};

class HttpTransport : private ConnectionHost {
 public:
  using Handler = std::function<HttpReply(const HttpRequest&)>;

  HttpTransport(TransportOptions options, Handler handler);
  ~HttpTransport() override;
  HttpTransport(const HttpTransport&) = delete;
  HttpTransport& operator=(const HttpTransport&) = delete;

  // Binds and listens; returns the port. Fails with a DriverError naming the
  // address.
  int Listen();
  // Serves on the event thread until Stop.
  void Start();
  // Closes every connection; router calls in progress finish, queued ones
  // are dropped.
  void Stop();

 private:
  void Accept();
  void Admit(boost::asio::ip::tcp::socket socket);
  void Dispatch(HttpRequest request, std::function<void(HttpReply)> answer) override;
  void Closed(const std::string& address) override;

  TransportOptions m_Options;
  Handler m_Handler;
  size_t m_ConnectionLimit = 0;
  // Touched on the event thread only (and by Stop once it has ended).
  std::map<std::string, size_t> m_PerAddress;
  size_t m_Open = 0;
  std::unique_ptr<RouterWorkers> m_Workers;
  std::unique_ptr<boost::asio::io_context> m_Io;
  std::unique_ptr<boost::asio::ip::tcp::acceptor> m_Acceptor;
  std::unique_ptr<boost::asio::steady_timer> m_AcceptPause;
  std::thread m_EventThread;
};

}  // namespace kavrel::alpaca
