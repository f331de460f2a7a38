#include "indi/client_streams.h"

namespace kavrel::indi {

ClientStreams::ClientStreams(Transport& transport, StreamLimits limits)
    : m_Transport(transport), m_Limits(limits) {}

void ClientStreams::Opened(ClientId client) {
  m_Readers[client] = std::make_unique<StreamReader>(
      [this, client](const XmlElement& message) {
        if (m_Device) m_Device->Receive(client, message);
      },
      [this, client](const std::string& reason) {
        if (m_Device) m_Device->Refused(client, reason);
      },
      m_Limits);
}

void ClientStreams::Received(ClientId client, std::string_view bytes) {
  auto found = m_Readers.find(client);
  if (found == m_Readers.end()) return;
  found->second->Feed(bytes);
}

void ClientStreams::Closed(ClientId client) {
  if (m_Readers.erase(client) > 0 && m_Device) m_Device->ClientGone(client);
}

void ClientStreams::Send(ClientId client, const std::string& xml) {
  if (m_Readers.count(client) > 0) m_Transport.Write(client, xml);
}

void ClientStreams::Broadcast(const std::string& xml) {
  for (const auto& entry : m_Readers) m_Transport.Write(entry.first, xml);
}

}  // namespace kavrel::indi
