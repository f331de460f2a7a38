#include "indi/client_streams.h"

#include <utility>

#include "indi/property_vector.h"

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

void ClientStreams::Attach(FocuserDevice& device) { m_Devices.push_back(&device); }

ClientStreams::Log ClientStreams::DeviceLog(std::string prefix) {
  return [this, prefix = std::move(prefix)](const std::string& line) { Logged(prefix + line); };
}

DriverCalls::CallTracker ClientStreams::CallTracker() {
  return [this]() -> std::function<void()> {
    if (!m_Handling) return {};
    auto found = m_Clients.find(*m_Handling);
    if (found == m_Clients.end() || m_HandlingLane >= found->second.lanes.size()) return {};
    ++found->second.lanes[m_HandlingLane].inFlight;
    return [this, client = *m_Handling, lane = m_HandlingLane] { CallFinished(client, lane); };
  };
}

void ClientStreams::Opened(ClientId client) {
  Client& state = m_Clients[client];
  state.lanes.resize(m_Devices.size());
  state.reader = std::make_unique<StreamReader>(
      [this, client](const XmlElement& message) { Arrived(client, message); },
      [this, client](const std::string& reason) {
        if (m_Devices.empty()) return;
        m_Handling = client;
        m_HandlingLane = 0;
        m_HandlingKind = "malformed input";
        // Input that is no message is about no device: among several, no
        // device's name goes with the complaint.
        if (m_Devices.size() == 1) {
          m_Devices.front()->Refused(client, reason);
        } else {
          Logged("client " + std::to_string(client) + ": ignored " + reason);
        }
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
  for (FocuserDevice* device : m_Devices) device->ClientGone(client);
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
  if (state.lanes.size() < m_Devices.size()) state.lanes.resize(m_Devices.size());
  for (const std::size_t lane : Recipients(client, message)) {
    auto found = m_Clients.find(client);
    if (found == m_Clients.end()) return;
    Lane& way = found->second.lanes[lane];
    if (!way.waiting.empty() || way.inFlight >= kMaxCallsInFlight) {
      way.waiting.push_back(message);
    } else {
      Deliver(client, lane, message);
    }
  }
  Pace(client);
}

std::vector<std::size_t> ClientStreams::Recipients(ClientId client, const XmlElement& message) {
  if (m_Devices.empty()) return {};
  const std::string* device = message.Attribute("device");
  if (device) {
    for (std::size_t index = 0; index < m_Devices.size(); ++index) {
      if (m_Devices[index]->Name() == *device) return {index};
    }
  }
  if (message.name == "getProperties" && !device) {
    std::vector<std::size_t> every(m_Devices.size());
    for (std::size_t index = 0; index < every.size(); ++index) every[index] = index;
    return every;
  }
  // One device tells a change for another device itself; among several,
  // none of them can say which devices there are.
  if (m_Devices.size() > 1 && KindOfNewVector(message.name)) {
    std::string names;
    for (const FocuserDevice* each : m_Devices) {
      names += (names.empty() ? "\"" : ", \"") + each->Name() + "\"";
    }
    m_Handling = client;
    m_HandlingKind = "<" + message.name + ">";
    Logged("client " + std::to_string(client) + ": ignored <" + message.name + "> for device \"" +
           (device ? *device : std::string()) + "\"; the devices here are " + names);
    m_Handling.reset();
    return {};
  }
  // What names no device, or another one (a snooped device's traffic), goes
  // to the first, which ignores or logs it once.
  return {0};
}

void ClientStreams::Deliver(ClientId client, std::size_t lane, const XmlElement& message) {
  m_Handling = client;
  m_HandlingLane = lane;
  m_HandlingKind = "<" + message.name + ">";
  m_Devices[lane]->Receive(client, message);
  m_Handling.reset();
}

void ClientStreams::DeliverWaiting(ClientId client, std::size_t lane) {
  auto found = m_Clients.find(client);
  if (found == m_Clients.end() || found->second.lanes[lane].delivering) return;
  found->second.lanes[lane].delivering = true;
  for (;;) {
    found = m_Clients.find(client);
    if (found == m_Clients.end()) return;
    Lane& way = found->second.lanes[lane];
    if (way.waiting.empty() || way.inFlight >= kMaxCallsInFlight) break;
    const XmlElement message = std::move(way.waiting.front());
    way.waiting.pop_front();
    Deliver(client, lane, message);
  }
  found->second.lanes[lane].delivering = false;
  Pace(client);
}

void ClientStreams::Pace(ClientId client) {
  auto found = m_Clients.find(client);
  if (found == m_Clients.end()) return;
  Client& state = found->second;
  // Reading on is of use while some device could take a message at once;
  // the messages that wait meanwhile are bounded per device.
  bool everyLaneWaits = !state.lanes.empty();
  bool oneLaneFull = false;
  for (const Lane& lane : state.lanes) {
    if (lane.waiting.empty()) everyLaneWaits = false;
    if (lane.waiting.size() >= kMaxWaitingPerDevice) oneLaneFull = true;
  }
  const bool hold = everyLaneWaits || oneLaneFull;
  if (hold && !state.paused) {
    state.paused = true;
    m_Transport.PauseReading(client);
  } else if (!hold && state.paused) {
    state.paused = false;
    m_Transport.ResumeReading(client);
  }
}

void ClientStreams::CallFinished(ClientId client, std::size_t lane) {
  auto found = m_Clients.find(client);
  if (found == m_Clients.end()) return;
  --found->second.lanes[lane].inFlight;
  DeliverWaiting(client, lane);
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
