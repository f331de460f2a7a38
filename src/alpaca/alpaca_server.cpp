#include "alpaca/alpaca_server.h"

#include <httplib.h>

#include <condition_variable>
#include <deque>
#include <mutex>

#include "driver/errors.h"

namespace kavrel::alpaca {

namespace {

constexpr int kListenBacklog = 128;

// A thread pool that accepts at most `threads + waiting` connections: when
// that many are in hand, the accepting thread waits, and further clients wait
// in the kernel's backlog instead of piling up in memory.
class BoundedThreadPool : public httplib::TaskQueue {
 public:
  BoundedThreadPool(size_t threads, size_t waiting) : m_Limit(threads + waiting) {
    for (size_t index = 0; index < threads; ++index) m_Threads.emplace_back([this] { Work(); });
  }

  void enqueue(std::function<void()> job) override {
    std::unique_lock lock(m_Mutex);
    m_Room.wait(lock, [this] { return m_InHand < m_Limit || m_Shutdown; });
    ++m_InHand;
    m_Jobs.push_back(std::move(job));
    m_Ready.notify_one();
  }

  void shutdown() override {
    {
      std::lock_guard lock(m_Mutex);
      m_Shutdown = true;
    }
    m_Ready.notify_all();
    m_Room.notify_all();
    for (std::thread& thread : m_Threads) thread.join();
  }

 private:
  void Work() {
    for (;;) {
      std::function<void()> job;
      {
        std::unique_lock lock(m_Mutex);
        m_Ready.wait(lock, [this] { return !m_Jobs.empty() || m_Shutdown; });
        if (m_Jobs.empty()) return;
        job = std::move(m_Jobs.front());
        m_Jobs.pop_front();
      }
      job();
      {
        std::lock_guard lock(m_Mutex);
        --m_InHand;
      }
      m_Room.notify_one();
    }
  }

  size_t m_Limit;
  std::mutex m_Mutex;
  std::condition_variable m_Ready;
  std::condition_variable m_Room;
  std::deque<std::function<void()>> m_Jobs;
  std::vector<std::thread> m_Threads;
  size_t m_InHand = 0;
  bool m_Shutdown = false;
};

HttpRequest ToHttpRequest(const httplib::Request& request) {
  HttpRequest converted;
  converted.method = request.method;
  converted.path = request.path;
  if (request.method == "GET") {
    for (const auto& [name, value] : request.params) converted.parameters.push_back({name, value});
  } else {
    // A PUT or POST carries its parameters in the form body only; httplib's
    // params would mix in the query string.
    httplib::Params form;
    httplib::detail::parse_query_text(request.body, form);
    for (const auto& [name, value] : form) converted.parameters.push_back({name, value});
  }
  converted.host = request.get_header_value("Host");
  converted.origin = request.get_header_value("Origin");
  converted.referer = request.get_header_value("Referer");
  return converted;
}

void Send(const HttpReply& reply, httplib::Response& response) {
  response.status = reply.status;
  response.set_content(reply.body, reply.contentType.c_str());
  // Nothing of ours may be framed or sniffed into another type by a browser.
  response.set_header("X-Content-Type-Options", "nosniff");
  response.set_header("X-Frame-Options", "DENY");
  response.set_header("Content-Security-Policy",
                      "default-src 'self'; frame-ancestors 'none'; form-action 'self'");
  for (const auto& [name, value] : reply.headers) response.set_header(name.c_str(), value);
}

}  // namespace

bool DiscoveryEnabled(const AlpacaOptions& options) {
  return options.discovery.value_or(!IsLoopbackAddress(options.bindAddress));
}

AlpacaServer::AlpacaServer(PlatformServices& services, Focuser& focuser, const WireRecorder* wire,
                           AlpacaOptions options)
    : m_Options(std::move(options)), m_Router(services, focuser, wire, m_Options) {}

AlpacaServer::~AlpacaServer() { Stop(); }

void AlpacaServer::Start() {
  m_Http = std::make_unique<httplib::Server>();
  httplib::Server& http = *m_Http;
  const size_t threads = std::max<size_t>(m_Options.threads, 1);
  const size_t waiting = m_Options.maxWaitingConnections;
  http.new_task_queue = [threads, waiting] { return new BoundedThreadPool(threads, waiting); };
  http.set_payload_max_length(m_Options.maxBodyBytes);
  http.set_read_timeout(m_Options.readTimeoutSeconds);
  http.set_write_timeout(m_Options.readTimeoutSeconds);
  http.set_keep_alive_max_count(m_Options.keepAliveRequests);
  http.set_tcp_nodelay(true);
  // SO_REUSEADDR only: the library's default adds SO_REUSEPORT, which would
  // let a second server bind the same port and take half of the clients.
  auto listening = std::make_shared<socket_t>(INVALID_SOCKET);
  http.set_socket_options([listening](socket_t socket) {
    const int on = 1;
    setsockopt(socket, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    *listening = socket;
  });

  const size_t maxHeaders = m_Options.maxHeaders;
  auto handle = [this, maxHeaders](const httplib::Request& request, httplib::Response& response) {
    if (request.headers.size() > maxHeaders) {
      Send(TextReply(431, "Too many header fields"), response);
      return;
    }
    Send(m_Router.Route(ToHttpRequest(request)), response);
  };
  // Every path goes to the router, which alone decides what exists.
  http.Get(".*", handle);
  http.Put(".*", handle);
  http.Post(".*", handle);
  http.Delete(".*", handle);
  http.Patch(".*", handle);
  http.set_error_handler([](const httplib::Request&, httplib::Response& response) {
    // Replies the library makes itself (413, 414, 400 for a malformed request).
    if (response.body.empty()) {
      response.set_content("Request refused (HTTP " + std::to_string(response.status) + ")",
                           "text/plain; charset=utf-8");
    }
  });

  if (m_Options.port == 0) {
    m_Port = http.bind_to_any_port(m_Options.bindAddress);
  } else {
    m_Port = http.bind_to_port(m_Options.bindAddress, m_Options.port) ? m_Options.port : -1;
  }
  if (m_Port <= 0) {
    throw DriverError(errors::kUnexpected, errors::kComponentSource,
                      "Cannot listen on " + m_Options.bindAddress + ":" +
                          std::to_string(m_Options.port) +
                          " (is the address assigned here, or the port in use?)");
  }
  // The library listens with a backlog of 5; a burst of clients (64 opening
  // at once) would see dropped connection requests retried a second later.
  // Listening again on the bound socket only raises the backlog.
  if (*listening != INVALID_SOCKET) listen(*listening, kListenBacklog);
  m_Router.SetBoundPort(m_Port);
  if (DiscoveryEnabled(m_Options)) {
    m_Discovery = std::make_unique<DiscoveryResponder>(m_Options.bindAddress,
                                                       m_Options.discoveryPort, m_Port);
  }
  m_ListenerDone = false;
  m_Listener = std::thread([this, &http] {
    http.listen_after_bind();
    m_ListenerDone = true;
  });
  // stop() only takes effect once the loop runs; a Stop right after Start
  // must not be lost. The wait ends within the library's first steps.
  while (!http.is_running() && !m_ListenerDone) std::this_thread::yield();
}

void AlpacaServer::Stop() {
  m_Router.Stop();
  m_Discovery.reset();
  if (m_Http) m_Http->stop();
  if (m_Listener.joinable()) m_Listener.join();
  m_Http.reset();
}

}  // namespace kavrel::alpaca
