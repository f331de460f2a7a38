// Which Alpaca clients are connected, told apart by ClientID (a request
// without one counts as client 0, the anonymous client). The driver is linked
// when the first client connects and unlinked when the last one disconnects;
// each client reads its own Connected. Alongside: the clients whose
// asynchronous Connect or Disconnect is under way (Connecting), the failure
// of such a call (reported once, on the client's next Connecting), and a
// motion failure that each client connected at the time hears once.
//
// The changes run on the apartment (they link and unlink the Focuser); the
// reads come from the HTTP event thread and never wait for the apartment.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <set>

#include "driver/driver_error.h"
#include "driver/focuser.h"

namespace kavrel::alpaca {

using ClientKey = uint32_t;

class ClientConnections {
 public:
  // From any thread.
  bool Connected(ClientKey client) const;
  bool Connecting(ClientKey client) const;
  size_t ConnectedCount() const;
  // The motion failure this client has not heard yet, now marked as heard.
  std::optional<DriverError> TakeMotionFailure(ClientKey client);
  // The failure of this client's last asynchronous Connect or Disconnect.
  std::optional<DriverError> TakeAsyncFailure(ClientKey client);
  void BeginAsync(ClientKey client);

  // On the apartment.
  // Links the driver for the first client; a failed link leaves the client out.
  void Connect(ClientKey client, Focuser& focuser);
  // Unlinks the driver after the last client; the client is out whatever
  // the unlink reports.
  void Disconnect(ClientKey client, Focuser& focuser);
  void EndAsync(ClientKey client, std::optional<DriverError> failure);
  // Every client connected now hears `failure` on its next call.
  void RecordMotionFailure(const DriverError& failure);
  // The driver is no longer linked (it was unlinked after a port failure):
  // no client stays connected.
  void DriverUnlinked();

 private:
  mutable std::mutex m_Mutex;
  std::set<ClientKey> m_Connected;
  std::set<ClientKey> m_Connecting;
  std::map<ClientKey, DriverError> m_MotionFailures;
  std::map<ClientKey, DriverError> m_AsyncFailures;
};

}  // namespace kavrel::alpaca
