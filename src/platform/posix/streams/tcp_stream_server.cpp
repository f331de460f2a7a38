#include "platform/posix/streams/tcp_stream_server.h"

#include <algorithm>
#include <array>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/write.hpp>
#include <map>
#include <set>
#include <utility>
#include <vector>

#include "errors/driver_error.h"
#include "errors/errors.h"
#include "platform/posix/asio/tcp_listener.h"
#include "platform/posix/streams/output_queue.h"
#include "platform/posix/streams/release_free_memory.h"

namespace kavrel {

namespace asio = boost::asio;
using asio::ip::tcp;
using Clock = std::chrono::steady_clock;

namespace {

// How long a closed client's last words (why it is closed) may take.
constexpr std::chrono::seconds kFarewellLimit{2};
// A queue that held this much gives its memory back to the system when its
// client goes.
constexpr std::size_t kReleaseAfter = 1024 * 1024;
// How often clients are looked at for output that does not move.
constexpr std::chrono::milliseconds kSweepInterval{500};

std::string Seconds(Clock::duration duration) {
  return std::to_string(std::chrono::duration_cast<std::chrono::seconds>(duration).count()) + " s";
}

}  // namespace

class TcpStreamServer::Impl {
 public:
  Impl(StreamThread& thread, TcpStreamOptions options, StreamEvents events, Log log)
      : m_Io(thread.Io()),
        m_Options(std::move(options)),
        m_Events(std::move(events)),
        m_Log(std::move(log)),
        m_Listener(
            m_Io, [this](tcp::socket socket) { Admit(std::move(socket)); }, m_Log,
            m_Options.acceptPause),
        m_Sweep(m_Io) {}

  int Listen() {
    const int port = m_Listener.Listen(
        m_Options.bindAddress, m_Options.port, [this](const boost::system::error_code& reason) {
          return DriverError(errors::kUnexpected, errors::kComponentSource,
                             "Cannot listen on " + m_Options.bindAddress + ":" +
                                 std::to_string(m_Options.port) + ": " + reason.message() +
                                 " (is the address assigned here, or the port in use?)");
        });
    asio::post(m_Io, [this] {
      m_Listener.Start();
      Sweep();
    });
    return port;
  }

  void Write(uint64_t client, const std::string& bytes, const std::string& key, bool replaceable) {
    auto found = m_Connections.find(client);
    if (found == m_Connections.end()) return;
    const std::shared_ptr<Connection> connection = found->second;
    if (connection->dropping) return;
    if (connection->queue.Bytes() + bytes.size() > m_Options.maxQueuedBytes) {
      const Clock::duration stalled = Clock::now() - connection->lastOutputProgress;
      if (stalled >= m_Options.stalledFor) {
        m_Log("client " + std::to_string(client) + " is not reading (over " +
              std::to_string(m_Options.maxQueuedBytes) + " bytes waiting, none taken for " +
              Seconds(stalled) + "): dropped");
        Drop(connection);
        return;
      }
    }
    if (connection->queue.Empty()) connection->lastOutputProgress = Clock::now();
    const std::size_t before = connection->queue.Bytes();
    connection->queue.Push(bytes, key, replaceable);
    Counted(*connection, before);
    if (m_TotalQueued > m_Options.maxTotalQueuedBytes && DropSlowest() == connection) return;
    if (!connection->writing) WriteNext(connection);
  }

  void PauseReading(uint64_t client) {
    auto found = m_Connections.find(client);
    if (found != m_Connections.end()) found->second->paused = true;
  }

  void ResumeReading(uint64_t client) {
    auto found = m_Connections.find(client);
    if (found == m_Connections.end()) return;
    found->second->paused = false;
    Read(found->second);
  }

  void CloseAll() {
    m_Listener.Close();
    m_Sweep.cancel();
    const auto connections = std::exchange(m_Connections, {});
    const auto leaving = std::exchange(m_Leaving, {});
    for (const auto& entry : connections) CloseSocket(*entry.second);
    for (const auto& connection : leaving) CloseSocket(*connection);
    m_TotalQueued = 0;
  }

 private:
  struct Connection {
    Connection(tcp::socket socket, uint64_t id) : socket(std::move(socket)), id(id) {}
    ~Connection() {
      if (peakQueued < kReleaseAfter) return;
      queue.Clear();
      ReleaseFreeMemory();
    }
    tcp::socket socket;
    uint64_t id;
    std::array<char, 16 * 1024> buffer{};
    OutputQueue queue;
    std::size_t peakQueued = 0;
    bool writing = false;
    bool reading = false;
    bool paused = false;
    bool leaving = false;        // told why it is closed; no longer a client
    bool dropping = false;       // closed soon, reported then
    bool heldForOutput = false;  // not read while its own answers wait
    bool closed = false;
    Clock::time_point lastInput = Clock::now();
    Clock::time_point lastOutputProgress = Clock::now();
    std::unique_ptr<asio::steady_timer> farewellLimit;
  };
  using ConnectionPointer = std::shared_ptr<Connection>;

  // A client with much waiting that has taken nothing for a while does not
  // read, even when no more output comes its way (a peer that has gone
  // without a reset, its socket left half closed).
  void Sweep() {
    const auto now = Clock::now();
    std::vector<ConnectionPointer> stalled;
    for (const auto& entry : m_Connections) {
      const Connection& connection = *entry.second;
      if (!connection.dropping && connection.queue.Bytes() > HoldInputAbove() &&
          now - connection.lastOutputProgress >= m_Options.stalledFor) {
        stalled.push_back(entry.second);
      }
    }
    for (const ConnectionPointer& connection : stalled) {
      m_Log("client " + std::to_string(connection->id) + " is not reading (" +
            std::to_string(connection->queue.Bytes()) + " bytes waiting, none taken for " +
            Seconds(now - connection->lastOutputProgress) + "): dropped");
      Close(connection);
    }
    m_Sweep.expires_after(kSweepInterval);
    m_Sweep.async_wait([this](boost::system::error_code waited) {
      if (!waited) Sweep();
    });
  }

  void Admit(tcp::socket socket) {
    auto connection = std::make_shared<Connection>(std::move(socket), m_NextId++);
    if (m_Connections.size() >= m_Options.maxClients) {
      const ConnectionPointer idlest = LongestWaiting();
      const std::string limit = std::to_string(m_Options.maxClients);
      if (!idlest) {
        m_Log("turned a client away: all " + limit +
              " clients connected are in the middle of a message");
        Leave(connection, "This server takes " + limit +
                              " clients at once, and every one of them is in the middle of "
                              "a message; try again in a moment.");
        return;
      }
      const std::string idle = Seconds(Clock::now() - idlest->lastInput);
      m_Log("client " + std::to_string(idlest->id) + " closed to make room for a new client (" +
            limit + " clients at most; it had sent nothing for " + idle + ")");
      Leave(idlest, "Closed to make room for a new client: this server takes " + limit +
                        " clients at once, and this one had sent nothing for longest (" + idle +
                        ").");
    }
    m_Connections[connection->id] = connection;
    m_Events.opened(connection->id);
    Read(connection);
  }

  // The client that has sent nothing for longest, one that never spoke up
  // before one that did, sparing any in the middle of a message.
  ConnectionPointer LongestWaiting() const {
    ConnectionPointer chosen;
    bool chosenSpoke = true;
    for (const auto& entry : m_Connections) {
      const ConnectionPointer& candidate = entry.second;
      if (m_Options.midMessage && m_Options.midMessage(candidate->id)) continue;
      const bool spoke = !m_Options.spokeUp || m_Options.spokeUp(candidate->id);
      if (!chosen || (!spoke && chosenSpoke) ||
          (spoke == chosenSpoke && candidate->lastInput < chosen->lastInput)) {
        chosen = candidate;
        chosenSpoke = spoke;
      }
    }
    return chosen;
  }

  void Read(const ConnectionPointer& connection) {
    if (connection->closed || connection->leaving || connection->dropping || connection->paused ||
        connection->reading || connection->heldForOutput) {
      return;
    }
    connection->reading = true;
    connection->socket.async_read_some(
        asio::buffer(connection->buffer),
        [this, connection](boost::system::error_code error, std::size_t length) {
          connection->reading = false;
          if (connection->closed || connection->leaving) return;
          if (error) {
            Close(connection);
            return;
          }
          connection->lastInput = Clock::now();
          m_Events.received(connection->id, std::string_view(connection->buffer.data(), length));
          // Input is read no faster than its answers go out.
          if (connection->queue.Bytes() > HoldInputAbove()) {
            connection->heldForOutput = true;
            return;
          }
          Read(connection);
        });
  }

  std::size_t HoldInputAbove() const { return m_Options.maxQueuedBytes / 4; }

  void WriteNext(const ConnectionPointer& connection) {
    if (connection->queue.Empty()) {
      if (connection->leaving) CloseSocket(*connection);
      return;
    }
    connection->writing = true;
    connection->queue.FrontStarted();
    asio::async_write(
        connection->socket, asio::buffer(connection->queue.Front()),
        [this, connection](boost::system::error_code error, std::size_t) {
          connection->writing = false;
          if (connection->closed) return;
          if (error) {
            if (connection->leaving) {
              CloseSocket(*connection);
            } else {
              Close(connection);
            }
            return;
          }
          connection->lastOutputProgress = Clock::now();
          const std::size_t before = connection->queue.Bytes();
          connection->queue.PopFront();
          Counted(*connection, before);
          if (connection->heldForOutput && connection->queue.Bytes() <= HoldInputAbove() / 2) {
            connection->heldForOutput = false;
            Read(connection);
          }
          WriteNext(connection);
        });
  }

  // Keeps the total of all queues, and each queue's peak, after a change.
  void Counted(Connection& connection, std::size_t before) {
    if (connection.leaving || connection.closed) return;
    m_TotalQueued = m_TotalQueued + connection.queue.Bytes() - before;
    connection.peakQueued = std::max(connection.peakQueued, connection.queue.Bytes());
    TrimAfterAPeak();
  }

  // Queues that held much and have drained give their memory back, whether
  // their clients went or caught up.
  void TrimAfterAPeak() {
    m_TotalPeak = std::max(m_TotalPeak, m_TotalQueued);
    if (m_TotalPeak < 4 * kReleaseAfter || m_TotalQueued > kReleaseAfter) return;
    m_TotalPeak = m_TotalQueued;
    asio::post(m_Io, [] { ReleaseFreeMemory(); });
  }

  ConnectionPointer DropSlowest() {
    ConnectionPointer slowest;
    for (const auto& entry : m_Connections) {
      if (entry.second->dropping) continue;
      if (!slowest || entry.second->queue.Bytes() > slowest->queue.Bytes()) slowest = entry.second;
    }
    if (!slowest) return nullptr;
    m_Log("client " + std::to_string(slowest->id) + " dropped: the clients' output waiting " +
          "passed " + std::to_string(m_Options.maxTotalQueuedBytes) +
          " bytes, and this one had the most (" + std::to_string(slowest->queue.Bytes()) + ")");
    Drop(slowest);
    return slowest;
  }

  // Closed from inside a Write: what it held no longer counts at once, and
  // its close is reported afterwards (Write never reports one).
  void Drop(const ConnectionPointer& connection) {
    if (connection->dropping || connection->closed) return;
    connection->dropping = true;
    m_TotalQueued -= connection->queue.Bytes();
    connection->queue.ClearWaiting();
    m_TotalQueued += connection->queue.Bytes();
    TrimAfterAPeak();
    asio::post(m_Io, [this, connection] { Close(connection); });
  }

  // No longer a client: told `reason` (when the farewell says how), then
  // closed, within kFarewellLimit whether it reads or not.
  void Leave(const ConnectionPointer& connection, const std::string& reason) {
    if (connection->closed || connection->leaving) return;
    const bool registered = Unregister(*connection);
    connection->leaving = true;
    connection->queue.ClearWaiting();
    if (m_Options.farewell) connection->queue.Push(m_Options.farewell(reason));
    m_Leaving.insert(connection);
    connection->farewellLimit = std::make_unique<asio::steady_timer>(m_Io, kFarewellLimit);
    connection->farewellLimit->async_wait([this, connection](boost::system::error_code waited) {
      if (!waited) CloseSocket(*connection);
    });
    if (registered) m_Events.closed(connection->id);
    if (!connection->writing) WriteNext(connection);
  }

  void Close(const ConnectionPointer& connection) {
    if (connection->closed) return;
    const bool registered = !connection->leaving && Unregister(*connection);
    CloseSocket(*connection);
    if (registered) m_Events.closed(connection->id);
  }

  bool Unregister(Connection& connection) {
    if (m_Connections.erase(connection.id) == 0) return false;
    m_TotalQueued -= connection.queue.Bytes();
    TrimAfterAPeak();
    return true;
  }

  void CloseSocket(Connection& connection) {
    if (connection.closed) return;
    connection.closed = true;
    boost::system::error_code ignored;
    connection.socket.shutdown(tcp::socket::shutdown_both, ignored);
    connection.socket.close(ignored);
    if (connection.farewellLimit) connection.farewellLimit->cancel();
    for (auto it = m_Leaving.begin(); it != m_Leaving.end(); ++it) {
      if (it->get() == &connection) {
        m_Leaving.erase(it);
        break;
      }
    }
  }

  asio::io_context& m_Io;
  TcpStreamOptions m_Options;
  StreamEvents m_Events;
  Log m_Log;
  TcpListener m_Listener;
  asio::steady_timer m_Sweep;
  std::map<uint64_t, ConnectionPointer> m_Connections;
  std::set<ConnectionPointer> m_Leaving;
  std::size_t m_TotalQueued = 0;
  std::size_t m_TotalPeak = 0;  // since the last release of memory
  uint64_t m_NextId = 1;
};

TcpStreamServer::TcpStreamServer(StreamThread& thread, TcpStreamOptions options,
                                 StreamEvents events, Log log)
    : m_Impl(
          std::make_unique<Impl>(thread, std::move(options), std::move(events), std::move(log))) {}

TcpStreamServer::~TcpStreamServer() { m_Impl->CloseAll(); }

int TcpStreamServer::Listen() { return m_Impl->Listen(); }

void TcpStreamServer::Write(uint64_t client, const std::string& bytes, const std::string& key,
                            bool replaceable) {
  m_Impl->Write(client, bytes, key, replaceable);
}

void TcpStreamServer::PauseReading(uint64_t client) { m_Impl->PauseReading(client); }
void TcpStreamServer::ResumeReading(uint64_t client) { m_Impl->ResumeReading(client); }

void TcpStreamServer::CloseAll() { m_Impl->CloseAll(); }

}  // namespace kavrel
