#include "alpaca/api/client_id_table.h"

#include <algorithm>
#include <utility>

namespace kavrel::alpaca {

namespace {

std::string Duration(std::chrono::microseconds span) {
  const auto minutes = std::chrono::duration_cast<std::chrono::minutes>(span).count();
  if (minutes > 0 && span == std::chrono::minutes(minutes)) {
    return std::to_string(minutes) + (minutes == 1 ? " minute" : " minutes");
  }
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(span).count();
  return std::to_string(seconds) + (seconds == 1 ? " second" : " seconds");
}

}  // namespace

bool ClientIdTable::Connected(ClientKey client) const {
  std::lock_guard lock(m_Mutex);
  auto found = m_Clients.find(client);
  return found != m_Clients.end() && found->second.connected;
}

bool ClientIdTable::Connecting(ClientKey client) const {
  std::lock_guard lock(m_Mutex);
  return m_Connecting.contains(client);
}

size_t ClientIdTable::ConnectedCount() const {
  std::lock_guard lock(m_Mutex);
  return m_ConnectedCount;
}

std::vector<ClientKey> ClientIdTable::ConnectedClients() const {
  std::lock_guard lock(m_Mutex);
  std::vector<ClientKey> clients;
  for (const auto& [key, client] : m_Clients) {
    if (client.connected) clients.push_back(key);
  }
  return clients;
}

void ClientIdTable::Heard(ClientKey client, std::chrono::microseconds now) {
  std::lock_guard lock(m_Mutex);
  auto found = m_Clients.find(client);
  if (found != m_Clients.end()) found->second.heard = std::max(found->second.heard, now);
}

std::optional<DriverError> ClientIdTable::TakeMotionFailure(ClientKey client) {
  std::lock_guard lock(m_Mutex);
  auto found = m_Clients.find(client);
  if (found == m_Clients.end() || found->second.failuresHeard >= m_MotionFailureCount) {
    return std::nullopt;
  }
  found->second.failuresHeard = m_MotionFailureCount;
  if (!found->second.connected) m_Clients.erase(found);
  return m_MotionFailure;
}

std::optional<DriverError> ClientIdTable::TakeAsyncFailure(ClientKey client) {
  std::lock_guard lock(m_Mutex);
  auto found = m_AsyncFailures.find(client);
  if (found == m_AsyncFailures.end()) return std::nullopt;
  DriverError failure = found->second.error;
  m_AsyncFailures.erase(found);
  return failure;
}

void ClientIdTable::BeginAsync(ClientKey client) {
  std::lock_guard lock(m_Mutex);
  m_Connecting.insert(client);
  m_AsyncFailures.erase(client);
}

void ClientIdTable::EndAsync(ClientKey client, std::optional<DriverError> failure) {
  std::lock_guard lock(m_Mutex);
  m_Connecting.erase(client);
  if (!failure) return;
  m_AsyncFailures.insert_or_assign(client, AsyncFailure{*failure, ++m_AsyncFailureCount});
  if (m_AsyncFailures.size() > m_Limit) {
    // The oldest failure that no one came back for goes.
    m_AsyncFailures.erase(std::min_element(
        m_AsyncFailures.begin(), m_AsyncFailures.end(),
        [](const auto& one, const auto& other) { return one.second.order < other.second.order; }));
  }
}

bool ClientIdTable::Remove(std::map<ClientKey, Client>::iterator client) {
  if (client->second.connected) --m_ConnectedCount;
  m_Clients.erase(client);
  return m_ConnectedCount == 0;
}

void ClientIdTable::Notify(const std::vector<std::string>& lines) const {
  if (!m_Notice) return;
  for (const std::string& line : lines) m_Notice(line);
}

void ClientIdTable::Unlink(Focuser& focuser) {
  if (focuser.Link()) focuser.Link(false);
}

void ClientIdTable::Connect(ClientKey client, Focuser& focuser, std::chrono::microseconds now) {
  {
    std::lock_guard lock(m_Mutex);
    auto found = m_Clients.find(client);
    if (found != m_Clients.end() && found->second.connected && focuser.Link()) {
      found->second.heard = std::max(found->second.heard, now);
      return;
    }
  }
  if (!focuser.Link()) {
    DriverUnlinked();
    focuser.Link(true);
  }
  std::vector<std::string> notices;
  {
    std::lock_guard lock(m_Mutex);
    auto found = m_Clients.find(client);
    if (found == m_Clients.end()) {
      if (m_Clients.size() >= m_Limit) {
        // The client heard from longest ago makes room.
        auto oldest = std::min_element(m_Clients.begin(), m_Clients.end(),
                                       [](const auto& one, const auto& other) {
                                         return std::pair(one.second.heard, one.second.order) <
                                                std::pair(other.second.heard, other.second.order);
                                       });
        if (oldest->second.connected) {
          notices.push_back("Alpaca client " + std::to_string(oldest->first) +
                            " dropped as if it had disconnected: " + std::to_string(m_Limit) +
                            " clients are connected, and it had sent nothing for the longest "
                            "time");
        }
        Remove(oldest);
      }
      found =
          m_Clients.emplace(client, Client{false, now, m_MotionFailureCount, ++m_Connects}).first;
    }
    if (!found->second.connected) ++m_ConnectedCount;
    found->second.connected = true;
    found->second.heard = std::max(found->second.heard, now);
  }
  Notify(notices);
}

void ClientIdTable::Disconnect(ClientKey client, Focuser& focuser) {
  bool last = false;
  {
    std::lock_guard lock(m_Mutex);
    auto found = m_Clients.find(client);
    if (found == m_Clients.end() || !found->second.connected) return;
    last = Remove(found);
  }
  if (last) focuser.Link(false);
}

std::vector<ClientKey> ClientIdTable::DisconnectAll(Focuser& focuser) {
  std::vector<ClientKey> disconnected;
  {
    std::lock_guard lock(m_Mutex);
    for (auto client = m_Clients.begin(); client != m_Clients.end();) {
      if (client->second.connected) {
        disconnected.push_back(client->first);
        client = m_Clients.erase(client);
      } else {
        ++client;
      }
    }
    m_ConnectedCount = 0;
  }
  Unlink(focuser);
  return disconnected;
}

void ClientIdTable::DropIdle(std::chrono::microseconds now, std::chrono::microseconds idleLimit,
                             Focuser& focuser) {
  std::vector<std::string> notices;
  bool last = false;
  {
    std::lock_guard lock(m_Mutex);
    for (auto client = m_Clients.begin(); client != m_Clients.end();) {
      auto next = std::next(client);
      if (client->second.connected && now - client->second.heard >= idleLimit) {
        notices.push_back("Alpaca client " + std::to_string(client->first) + " sent nothing for " +
                          Duration(idleLimit) + ": dropped as if it had disconnected");
        last = Remove(client);
      }
      client = next;
    }
  }
  if (last && focuser.Link()) {
    try {
      focuser.Link(false);
      notices.push_back("No Alpaca client is left: the driver is unlinked");
    } catch (...) {
      notices.push_back("No Alpaca client is left; unlinking the driver failed: " +
                        ToDriverError(std::current_exception()).Description());
    }
  }
  Notify(notices);
}

void ClientIdTable::RecordMotionFailure(const DriverError& failure) {
  std::lock_guard lock(m_Mutex);
  m_MotionFailure = failure;
  ++m_MotionFailureCount;
  // One failure is kept: a client already out that had not heard the one
  // before no longer owes anything.
  std::erase_if(m_Clients, [](const auto& client) { return !client.second.connected; });
}

void ClientIdTable::DriverUnlinked() {
  std::lock_guard lock(m_Mutex);
  for (auto client = m_Clients.begin(); client != m_Clients.end();) {
    client->second.connected = false;
    // Kept while it owes the failure that unlinked the driver.
    if (client->second.failuresHeard >= m_MotionFailureCount) {
      client = m_Clients.erase(client);
    } else {
      ++client;
    }
  }
  m_ConnectedCount = 0;
}

}  // namespace kavrel::alpaca
