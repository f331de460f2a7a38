#include "alpaca/http/http_transport.h"

#include <sys/resource.h>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/write.hpp>
#include <cmath>
#include <future>

#include "alpaca/http/http_messages.h"
#include "errors/errors.h"

namespace kavrel::alpaca {

namespace {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

// Descriptors kept free for the serial port, the profile store and the rest
// of the process when connections are many.
constexpr size_t kReservedFiles = 64;
// A connection that sends more requests than this in a second or so floods:
// any controller, polling included, sends far fewer.
constexpr double kFloodingRequests = 20;

// The process's limit of open files (serve raises it to the hard limit first:
// 1,000 connections need the room).
size_t OpenFileRoom() {
  rlimit limit{};
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0) return 1024;
  return limit.rlim_cur == RLIM_INFINITY ? SIZE_MAX : static_cast<size_t>(limit.rlim_cur);
}

// The system's reason rides along as the cause ("Address already in use").
DriverError CannotListen(const TransportOptions& options, const boost::system::error_code& reason) {
  DriverError error(errors::kUnexpected, errors::kComponentSource,
                    "Cannot listen on " + options.bindAddress + ":" + std::to_string(options.port) +
                        " (is the address assigned here, or the port in use?)");
  return reason ? error.WithCause(reason.message()) : error;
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
  m_Caller = std::make_unique<AsioCaller>(*m_Io);
  m_Listener = std::make_unique<TcpListener>(
      *m_Io, [this](tcp::socket socket) { Admit(std::move(socket)); });
  return m_Listener->Listen(
      m_Options.bindAddress, m_Options.port,
      [this](const boost::system::error_code& reason) { return CannotListen(m_Options, reason); });
}

int HttpTransport::AddDiscovery(const std::string& bindAddress, int udpPort, int alpacaPort) {
  m_Discovery = std::make_unique<DiscoveryResponder>(*m_Io, bindAddress, udpPort, alpacaPort);
  return m_Discovery->Port();
}

void HttpTransport::Start() {
  m_Listener->Start();
  if (m_Discovery) m_Discovery->Start();
  m_EventThread = std::thread([this] { m_Io->run(); });
}

void HttpTransport::Stop() {
  if (!m_Io) return;
  if (m_EventThread.joinable()) {
    auto drained = std::make_shared<std::promise<void>>();
    std::future<void> done = drained->get_future();
    asio::post(*m_Io, [this, drained] { BeginStopping([drained] { drained->set_value(); }); });
    done.wait_for(kStopDrainLimit);
  }
  m_Io->stop();
  if (m_EventThread.joinable()) m_EventThread.join();
  m_Discovery.reset();
  m_Listener.reset();
  // Destroys the connections still held by pending operations, closing them.
  m_Io.reset();
  m_Caller.reset();
}

void HttpTransport::BeginStopping(std::function<void()> drained) {
  m_Stopping = true;
  m_Drained = std::move(drained);
  m_Listener->Close();
  // Nothing is in hand on a connection that waits; a request still coming
  // would only hear that the server stops.
  const std::list<HttpConnection*> waiting = m_WaitingOrder;
  for (HttpConnection* connection : waiting) {
    Forget(*connection);
    connection->Evict();
  }
  NoteDrained();
}

void HttpTransport::NoteDrained() {
  if (!m_Stopping || !m_BusyOrder.empty() || !m_Drained) return;
  std::function<void()> drained = std::move(m_Drained);
  m_Drained = {};
  drained();
}

void HttpTransport::Admit(tcp::socket socket) {
  boost::system::error_code error;
  const tcp::endpoint peer = socket.remote_endpoint(error);
  if (error) return;
  std::string address = peer.address().to_string();
  if (auto found = m_PerAddress.find(address);
      found != m_PerAddress.end() && found->second >= m_Options.maxConnectionsPerAddress) {
    MakeRoom(&address);
  }
  if (m_Open >= m_ConnectionLimit) MakeRoom(nullptr);
  ++m_PerAddress[address];
  ++m_Open;
  ConnectionHost& host = *this;
  auto connection = std::make_shared<HttpConnection>(std::move(socket), std::move(address), host,
                                                     m_Options.limits);
  m_BusyOrder.push_back(connection.get());
  Tracked& tracked = m_Tracked[connection.get()];
  tracked.waiting = false;
  tracked.place = std::prev(m_BusyOrder.end());
  connection->Start();
}

void HttpTransport::Waiting(HttpConnection& connection) {
  auto found = m_Tracked.find(&connection);
  if (found == m_Tracked.end()) return;
  Tracked& tracked = found->second;
  (tracked.waiting ? m_WaitingOrder : m_BusyOrder).erase(tracked.place);
  m_WaitingOrder.push_back(&connection);
  tracked.waiting = true;
  tracked.place = std::prev(m_WaitingOrder.end());
}

void HttpTransport::Busy(HttpConnection& connection) {
  auto found = m_Tracked.find(&connection);
  if (found == m_Tracked.end()) return;
  Tracked& tracked = found->second;
  (tracked.waiting ? m_WaitingOrder : m_BusyOrder).erase(tracked.place);
  m_BusyOrder.push_back(&connection);
  tracked.waiting = false;
  tracked.place = std::prev(m_BusyOrder.end());
  const auto now = std::chrono::steady_clock::now();
  tracked.recentRequests = RecentRequests(tracked, now) + 1;
  tracked.counted = now;
}

void HttpTransport::Answered(HttpConnection& connection) {
  if (!m_Stopping) return;
  // Written: nothing more is owed to it.
  Forget(connection);
  NoteDrained();
}

double HttpTransport::RecentRequests(const Tracked& tracked,
                                     std::chrono::steady_clock::time_point now) {
  const std::chrono::duration<double> since = now - tracked.counted;
  return tracked.recentRequests * std::exp(-since.count());
}

void HttpTransport::MakeRoom(const std::string* address) {
  const auto now = std::chrono::steady_clock::now();
  auto ours = [address](const HttpConnection* connection) {
    return address == nullptr || connection->Address() == *address;
  };
  // The first of `order` that `fits`, longest there first.
  auto longest = [&ours](const std::list<HttpConnection*>& order,
                         const std::function<bool(HttpConnection*)>& fits) {
    for (HttpConnection* connection : order) {
      if (ours(connection) && fits(connection)) return connection;
    }
    return static_cast<HttpConnection*>(nullptr);
  };
  auto headless = [](const HttpConnection* connection) { return !connection->HasRequestHead(); };
  auto any = [](const HttpConnection*) { return true; };

  // The one flooding hardest, waiting or busy: whatever it has in hand is
  // one of many. A client idle between its commands is never one.
  HttpConnection* evicted = nullptr;
  double most = kFloodingRequests;
  for (const auto* order : {&m_WaitingOrder, &m_BusyOrder}) {
    for (HttpConnection* connection : *order) {
      if (!ours(connection) || (order == &m_WaitingOrder && !headless(connection))) continue;
      const double recent = RecentRequests(m_Tracked.at(connection), now);
      if (recent >= most) {
        most = recent;
        evicted = connection;
      }
    }
  }
  if (evicted == nullptr) evicted = longest(m_WaitingOrder, headless);
  if (evicted == nullptr) evicted = longest(m_WaitingOrder, any);
  if (evicted == nullptr) evicted = longest(m_BusyOrder, any);
  if (evicted == nullptr) return;
  // Counted out now, so the newcomer takes its place at once; its
  // destructor later finds it gone.
  Forget(*evicted);
  evicted->Evict();
}

void HttpTransport::Forget(HttpConnection& connection) {
  auto found = m_Tracked.find(&connection);
  if (found == m_Tracked.end()) return;
  (found->second.waiting ? m_WaitingOrder : m_BusyOrder).erase(found->second.place);
  m_Tracked.erase(found);
  --m_Open;
  auto counted = m_PerAddress.find(connection.Address());
  if (counted != m_PerAddress.end() && --counted->second == 0) m_PerAddress.erase(counted);
}

void HttpTransport::Dispatch(HttpRequest request, std::function<void(HttpReply)> answer) {
  // The answer may come at once or later; a failure of the routing itself
  // answers in its place, unless the answer has gone already.
  auto answered = std::make_shared<bool>(false);
  auto once = [answered, answer = std::move(answer)](HttpReply reply) {
    if (*answered) return;
    *answered = true;
    answer(std::move(reply));
  };
  try {
    m_Handler(request, *m_Caller, once);
  } catch (const std::exception& error) {
    once(TextReply(500, std::string("Internal error: ") + error.what()));
  }
}

void HttpTransport::Closed(HttpConnection& connection) {
  Forget(connection);
  NoteDrained();
}

}  // namespace kavrel::alpaca
