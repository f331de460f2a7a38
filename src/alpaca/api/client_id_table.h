// The ClientID table: which Alpaca clients are connected, told apart by
// ClientID (a request without one counts as client 0, the anonymous client).
// It counts clients, not TCP connections: one client may use many, or a new
// one for each request. The driver is linked when the first client connects
// and unlinked when the last one disconnects;
// each client reads its own Connected. Alongside: the clients whose
// asynchronous Connect or Disconnect is under way (Connecting), the failure
// of such a call (reported once, on the client's next Connecting), and the
// last motion failure, which each client connected at the time hears once.
//
// Memory stays bounded whatever clients do: at most `limit` clients are held
// (a new one beyond that takes the place of the one heard from longest ago),
// one motion failure is kept for all of them, and a client that has sent
// nothing for the idle limit is dropped as if it had disconnected, so a
// vanished client does not hold the link (and lock the setup page) for good.
//
// The changes that link or unlink run on the apartment; the reads and the
// "heard from" marks come from the HTTP event thread and never wait for the apartment.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "driver/focuser.h"
#include "errors/driver_error.h"

namespace kavrel::alpaca {

using ClientKey = uint32_t;

inline constexpr size_t kClientLimit = 4096;

class ClientIdTable {
 public:
  // `notice` gets one line for each client dropped without its own
  // disconnect (idle, or pushed out by the limit); from the apartment.
  explicit ClientIdTable(std::function<void(const std::string&)> notice = {},
                         size_t limit = kClientLimit)
      : m_Notice(std::move(notice)), m_Limit(limit) {}

  // From any thread.
  bool Connected(ClientKey client) const;
  bool Connecting(ClientKey client) const;
  size_t ConnectedCount() const;
  // The connected clients, in ClientID order.
  std::vector<ClientKey> ConnectedClients() const;
  // The client sent a request at `now` (the apartment's clock).
  void Heard(ClientKey client, std::chrono::microseconds now);
  // The motion failure this client has not heard yet, now marked as heard.
  std::optional<DriverError> TakeMotionFailure(ClientKey client);
  // The failure of this client's last asynchronous Connect or Disconnect.
  std::optional<DriverError> TakeAsyncFailure(ClientKey client);
  void BeginAsync(ClientKey client);

  // On the apartment.
  // Links the driver for the first client; a failed link leaves the client out.
  void Connect(ClientKey client, Focuser& focuser, std::chrono::microseconds now);
  // Unlinks the driver after the last client; the client is out whatever
  // the unlink reports.
  void Disconnect(ClientKey client, Focuser& focuser);
  // Every client is disconnected and the driver unlinked; returns who was.
  std::vector<ClientKey> DisconnectAll(Focuser& focuser);
  // Disconnects the clients not heard from for `idleLimit` up to `now`.
  void DropIdle(std::chrono::microseconds now, std::chrono::microseconds idleLimit,
                Focuser& focuser);
  void EndAsync(ClientKey client, std::optional<DriverError> failure);
  // Every client connected now hears `failure` on its next call.
  void RecordMotionFailure(const DriverError& failure);
  // The driver is no longer linked (it was unlinked after a port failure):
  // no client stays connected.
  void DriverUnlinked();

 private:
  struct Client {
    bool connected = true;
    std::chrono::microseconds heard{0};
    uint64_t failuresHeard = 0;
    uint64_t order = 0;  // of connecting: the older of two heard at once goes first
  };
  struct AsyncFailure {
    DriverError error;
    uint64_t order = 0;
  };

  // With the lock held: leaves `client` out; true when it was the last one
  // connected.
  bool Remove(std::map<ClientKey, Client>::iterator client);
  void Notify(const std::vector<std::string>& lines) const;
  static void Unlink(Focuser& focuser);

  std::function<void(const std::string&)> m_Notice;
  const size_t m_Limit;
  mutable std::mutex m_Mutex;
  // The connected clients, and those disconnected by the driver's unlink
  // that have not heard its failure yet.
  std::map<ClientKey, Client> m_Clients;
  size_t m_ConnectedCount = 0;
  uint64_t m_Connects = 0;
  std::set<ClientKey> m_Connecting;
  std::map<ClientKey, AsyncFailure> m_AsyncFailures;
  uint64_t m_AsyncFailureCount = 0;
  std::optional<DriverError> m_MotionFailure;
  uint64_t m_MotionFailureCount = 0;
};

}  // namespace kavrel::alpaca
