// The HTTP/1.1 server under the Router: one event thread (Boost.Asio) holds
// every connection and routes every complete request itself; a request that
// needs the driver's thread is posted there and its answer posted back to
// this loop, so waiting connections cost no thread. The discovery responder
// runs on the same loop. Limits keep a busy or hostile network from
// exhausting it: connections in all and per client address, one deadline
// per request, sizes of head and body. A cap never turns a client away: a
// new connection makes room by closing another (of its address, or
// overall): the one that floods the server with the most requests, else the
// one that has waited longest for its next request. So a client who comes to
// halt the focuser always gets in, whatever others hold open, and a client
// idle between its commands keeps its connection while others flood.
// Stopping writes the answers in hand before the loop ends.
#pragma once

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <chrono>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <unordered_map>

#include "alpaca/http/discovery_responder.h"
#include "alpaca/http/http_connection.h"
#include "platform/posix/asio/asio_caller.h"
#include "platform/posix/asio/tcp_listener.h"

namespace kavrel::alpaca {

struct TransportOptions {
  std::string bindAddress = "127.0.0.1";
  int port = 0;  // 0 picks a free port
  size_t maxConnections = 4096;
  size_t maxConnectionsPerAddress = 64;
  ConnectionLimits limits;
};

class HttpTransport : private ConnectionHost {
 public:
  // Called on the event thread; answers once, there or through the caller.
  using Handler =
      std::function<void(const HttpRequest&, CallerExecutor&, std::function<void(HttpReply)>)>;

  HttpTransport(TransportOptions options, Handler handler);
  ~HttpTransport() override;
  HttpTransport(const HttpTransport&) = delete;
  HttpTransport& operator=(const HttpTransport&) = delete;

  // Binds and listens; returns the port. Fails with a DriverError naming the
  // address.
  int Listen();
  // Answers discovery on the same loop; after Listen, before Start. Returns
  // the UDP port bound. Fails with a DriverError naming the address.
  int AddDiscovery(const std::string& bindAddress, int udpPort, int alpacaPort);
  // Serves on the event thread until Stop.
  void Start();
  // Takes no more connections, closes those waiting for a request, writes the
  // answers still to come (for at most `kStopDrainLimit`), then ends the loop
  // and closes every connection. Stop the router first: its waiting calls are
  // answered then, and those answers are among the ones written here.
  void Stop();

  static constexpr std::chrono::milliseconds kStopDrainLimit{500};

 private:
  void Admit(boost::asio::ip::tcp::socket socket);
  void Dispatch(HttpRequest request, std::function<void(HttpReply)> answer) override;
  void Waiting(HttpConnection& connection) override;
  void Busy(HttpConnection& connection) override;
  void Answered(HttpConnection& connection) override;
  void Closed(HttpConnection& connection) override;
  // Closes one connection (of `address` when given): see the top of this file.
  // One whose whole request head is in (a halt whose body is on its way) is
  // spared while any other can go.
  void MakeRoom(const std::string* address);
  void Forget(HttpConnection& connection);
  // On the event thread: the first half of Stop.
  void BeginStopping(std::function<void()> drained);
  void NoteDrained();

  // Where each open connection stands: waiting for a request, in the order
  // they began to wait (longest first), or busy with one; and how many
  // requests it has sent lately (decaying by e per second).
  struct Tracked {
    bool waiting = false;
    std::list<HttpConnection*>::iterator place;
    double recentRequests = 0;
    std::chrono::steady_clock::time_point counted{};
  };
  // The requests of the last second or so at `now`.
  static double RecentRequests(const Tracked& tracked, std::chrono::steady_clock::time_point now);

  TransportOptions m_Options;
  Handler m_Handler;
  size_t m_ConnectionLimit = 0;
  // Touched on the event thread only (and by Stop once it has ended).
  std::map<std::string, size_t> m_PerAddress;
  std::unordered_map<HttpConnection*, Tracked> m_Tracked;
  std::list<HttpConnection*> m_WaitingOrder;
  std::list<HttpConnection*> m_BusyOrder;
  size_t m_Open = 0;
  // Set by Stop: run once nothing busy is left.
  std::function<void()> m_Drained;
  bool m_Stopping = false;
  std::unique_ptr<boost::asio::io_context> m_Io;
  std::unique_ptr<AsioCaller> m_Caller;
  std::unique_ptr<DiscoveryResponder> m_Discovery;
  std::unique_ptr<TcpListener> m_Listener;
  std::thread m_EventThread;
};

}  // namespace kavrel::alpaca
