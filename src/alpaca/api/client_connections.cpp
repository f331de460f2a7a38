#include "alpaca/api/client_connections.h"

namespace kavrel::alpaca {

namespace {

std::optional<DriverError> Take(std::map<ClientKey, DriverError>& failures, ClientKey client) {
  auto found = failures.find(client);
  if (found == failures.end()) return std::nullopt;
  DriverError failure = found->second;
  failures.erase(found);
  return failure;
}

}  // namespace

bool ClientConnections::Connected(ClientKey client) const {
  std::lock_guard lock(m_Mutex);
  return m_Connected.contains(client);
}

bool ClientConnections::Connecting(ClientKey client) const {
  std::lock_guard lock(m_Mutex);
  return m_Connecting.contains(client);
}

size_t ClientConnections::ConnectedCount() const {
  std::lock_guard lock(m_Mutex);
  return m_Connected.size();
}

std::optional<DriverError> ClientConnections::TakeMotionFailure(ClientKey client) {
  std::lock_guard lock(m_Mutex);
  return Take(m_MotionFailures, client);
}

std::optional<DriverError> ClientConnections::TakeAsyncFailure(ClientKey client) {
  std::lock_guard lock(m_Mutex);
  return Take(m_AsyncFailures, client);
}

void ClientConnections::BeginAsync(ClientKey client) {
  std::lock_guard lock(m_Mutex);
  m_Connecting.insert(client);
  m_AsyncFailures.erase(client);
}

void ClientConnections::EndAsync(ClientKey client, std::optional<DriverError> failure) {
  std::lock_guard lock(m_Mutex);
  m_Connecting.erase(client);
  if (failure) m_AsyncFailures.insert_or_assign(client, *failure);
}

void ClientConnections::Connect(ClientKey client, Focuser& focuser) {
  {
    std::lock_guard lock(m_Mutex);
    if (m_Connected.contains(client) && focuser.Link()) return;
  }
  if (!focuser.Link()) {
    {
      std::lock_guard lock(m_Mutex);
      m_Connected.clear();
    }
    focuser.Link(true);
  }
  std::lock_guard lock(m_Mutex);
  m_Connected.insert(client);
}

void ClientConnections::Disconnect(ClientKey client, Focuser& focuser) {
  bool last = false;
  {
    std::lock_guard lock(m_Mutex);
    if (m_Connected.erase(client) == 0) return;
    last = m_Connected.empty();
    m_MotionFailures.erase(client);
  }
  if (last) focuser.Link(false);
}

void ClientConnections::RecordMotionFailure(const DriverError& failure) {
  std::lock_guard lock(m_Mutex);
  for (ClientKey client : m_Connected) m_MotionFailures.insert_or_assign(client, failure);
}

void ClientConnections::DriverUnlinked() {
  std::lock_guard lock(m_Mutex);
  m_Connected.clear();
}

}  // namespace kavrel::alpaca
