#include "indi/client_streams.h"

#include <utility>

namespace kavrel::indi {
namespace {

// Kinds of complaint told apart per client; beyond these they share one.
constexpr std::size_t kComplaintKinds = 8;

// The value of `name="..."` in the first tag of `xml`.
std::optional<std::string_view> AttributeOfFirstTag(std::string_view xml, std::string_view name) {
  const std::string_view tag = xml.substr(0, xml.find('>'));
  for (std::size_t at = tag.find(name); at != std::string_view::npos; at = tag.find(name, at + 1)) {
    const std::size_t open = at + name.size();
    if (at == 0 || tag[at - 1] != ' ' || tag.substr(open, 2) != "=\"") continue;
    const std::size_t close = tag.find('"', open + 2);
    if (close == std::string_view::npos) return std::nullopt;
    return tag.substr(open + 2, close - open - 2);
  }
  return std::nullopt;
}

struct SetOfProperty {
  std::string property;
  bool interim = false;
};

std::optional<SetOfProperty> SetOf(std::string_view xml) {
  if (xml.substr(0, 4) != "<set") return std::nullopt;
  const auto device = AttributeOfFirstTag(xml, "device");
  const auto name = AttributeOfFirstTag(xml, "name");
  if (!device || !name) return std::nullopt;
  const auto state = AttributeOfFirstTag(xml, "state");
  return SetOfProperty{std::string(*device) + "." + std::string(*name), state && *state == "Busy"};
}

}  // namespace

ClientStreams::ClientStreams(Transport& transport, StreamLimits limits, Log log, Clock clock)
    : m_Transport(transport), m_Limits(limits), m_Log(std::move(log)), m_Clock(std::move(clock)) {}

ClientStreams::Log ClientStreams::DeviceLog() {
  return [this](const std::string& line) { Logged(line); };
}

DriverCalls::CallTracker ClientStreams::CallTracker() {
  return [this]() -> std::function<void()> {
    if (!m_Handling) return {};
    auto found = m_Clients.find(*m_Handling);
    if (found == m_Clients.end()) return {};
    ++found->second.inFlight;
    return [this, client = *m_Handling] { CallFinished(client); };
  };
}

void ClientStreams::Opened(ClientId client) {
  Client& state = m_Clients[client];
  state.reader = std::make_unique<StreamReader>(
      [this, client](const XmlElement& message) { Arrived(client, message); },
      [this, client](const std::string& reason) {
        if (!m_Device) return;
        m_Handling = client;
        m_HandlingKind = "malformed input";
        m_Device->Refused(client, reason);
        m_Handling.reset();
      },
      m_Limits);
}

void ClientStreams::Received(ClientId client, std::string_view bytes) {
  auto found = m_Clients.find(client);
  if (found == m_Clients.end()) return;
  found->second.reader->Feed(bytes);
}

void ClientStreams::Closed(ClientId client) {
  auto found = m_Clients.find(client);
  if (found == m_Clients.end()) return;
  for (auto& [kind, complaints] : found->second.complaints) {
    ReportUnlogged(client, kind, complaints);
  }
  m_Clients.erase(found);
  if (m_Device) m_Device->ClientGone(client);
}

bool ClientStreams::MidMessage(ClientId client) const {
  auto found = m_Clients.find(client);
  return found != m_Clients.end() && found->second.reader->MidMessage();
}

bool ClientStreams::SpokeUp(ClientId client) const {
  auto found = m_Clients.find(client);
  return found != m_Clients.end() && found->second.spokeUp;
}

void ClientStreams::Send(ClientId client, const std::string& xml) {
  if (m_Clients.count(client) > 0) Write(client, xml);
}

void ClientStreams::Broadcast(const std::string& xml) {
  for (const auto& entry : m_Clients) Write(entry.first, xml);
}

void ClientStreams::Write(ClientId client, const std::string& xml) {
  if (const std::optional<SetOfProperty> update = SetOf(xml)) {
    m_Transport.WriteUpdate(client, xml, update->property, update->interim);
  } else {
    m_Transport.Write(client, xml);
  }
}

void ClientStreams::Arrived(ClientId client, const XmlElement& message) {
  Client& state = m_Clients.at(client);
  state.spokeUp = true;
  if (!state.waiting.empty() || state.inFlight >= kMaxCallsInFlight) {
    state.waiting.push_back(message);
    if (!state.paused) {
      state.paused = true;
      m_Transport.PauseReading(client);
    }
    return;
  }
  Deliver(client, message);
}

void ClientStreams::Deliver(ClientId client, const XmlElement& message) {
  if (!m_Device) return;
  m_Handling = client;
  m_HandlingKind = "<" + message.name + ">";
  m_Device->Receive(client, message);
  m_Handling.reset();
}

void ClientStreams::DeliverWaiting(ClientId client) {
  auto found = m_Clients.find(client);
  if (found == m_Clients.end() || found->second.delivering) return;
  found->second.delivering = true;
  for (;;) {
    found = m_Clients.find(client);
    if (found == m_Clients.end()) return;
    Client& state = found->second;
    if (state.waiting.empty() || state.inFlight >= kMaxCallsInFlight) break;
    const XmlElement message = std::move(state.waiting.front());
    state.waiting.pop_front();
    Deliver(client, message);
  }
  Client& state = found->second;
  state.delivering = false;
  if (state.waiting.empty() && state.paused) {
    state.paused = false;
    m_Transport.ResumeReading(client);
  }
}

void ClientStreams::CallFinished(ClientId client) {
  auto found = m_Clients.find(client);
  if (found == m_Clients.end()) return;
  --found->second.inFlight;
  DeliverWaiting(client);
}

void ClientStreams::Logged(const std::string& line) {
  if (m_Handling) {
    auto found = m_Clients.find(*m_Handling);
    if (found != m_Clients.end()) {
      Complain(*m_Handling, found->second, m_HandlingKind, line);
      return;
    }
  }
  if (m_Log) m_Log(line);
}

void ClientStreams::Complain(ClientId client, Client& state, std::string kind,
                             const std::string& line) {
  if (state.complaints.size() >= kComplaintKinds && state.complaints.count(kind) == 0) {
    kind = "other";
  }
  Complaints& complaints = state.complaints[kind];
  const auto now = m_Clock();
  if (now - complaints.windowStart >= std::chrono::seconds(1)) {
    ReportUnlogged(client, kind, complaints);
    complaints.windowStart = now;
    complaints.logged = 0;
  }
  if (complaints.logged < kComplaintsPerSecond) {
    ++complaints.logged;
    if (m_Log) m_Log(line);
  } else {
    ++complaints.unlogged;
  }
}

void ClientStreams::ReportUnlogged(ClientId client, const std::string& kind,
                                   Complaints& complaints) {
  if (complaints.unlogged == 0) return;
  if (m_Log) {
    m_Log("client " + std::to_string(client) + ": " + std::to_string(complaints.unlogged) +
          " more complaints about " + kind + " not logged");
  }
  complaints.unlogged = 0;
}

}  // namespace kavrel::indi
