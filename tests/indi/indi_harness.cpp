#include "indi_harness.h"

#include "indi/settings_properties.h"

namespace kavrel::indi::testing {

IndiHarness::IndiHarness(ControllerConfig config, const std::map<std::string, std::string>& stored,
                         FocuserOptions focuserOptions)
    : model(config) {
  for (const auto& [key, value] : stored) services.store->Store(key, value);
  auto serial = std::make_unique<kavrel::testing::ModelSerial>(
      model, [this] { return services.apartment.Now(); });
  port = serial.get();
  services.nextSerial = std::move(serial);
  m_Focuser = std::make_unique<Focuser>(m_Traced, focuserOptions);
  m_Streams = std::make_unique<ClientStreams>(m_Transport);
  m_Calls = std::make_unique<DriverCalls>(m_Queue, *m_Focuser, m_Caller, m_Caller.Clock());
  DeviceOptions options;
  options.info.version = "1.0.0";
  options.wireTrace = &wireTrace;
  m_Device = std::make_unique<FocuserDevice>(
      options, *m_Calls, services, *m_Streams,
      [] { return std::chrono::system_clock::time_point(std::chrono::seconds(1798236000)); },
      [this](const std::string& line) { m_Log.push_back(line); });
  m_Streams->Attach(*m_Device);
  m_Device->Start();
  services.apartment.RunPosted();
}

IndiHarness::~IndiHarness() {
  m_Device.reset();
  m_Calls.reset();
  m_Streams.reset();
  m_Focuser.reset();
}

void IndiHarness::Open(ClientId client, bool ask) {
  m_Streams->Opened(client);
  if (!ask) return;
  Send(client, "<getProperties version='1.7'/>");
  Received(client);
}

void IndiHarness::Send(ClientId client, const std::string& xml) {
  m_Streams->Received(client, xml);
  services.apartment.RunPosted();
}

void IndiHarness::RunUntilIdle() {
  services.apartment.AdvanceUntil(
      [this] { return !m_Focuser->IsMoving() && !m_Device->MotionInProgress(); }, 600s);
}

std::vector<XmlElement> IndiHarness::Received(ClientId client) {
  std::vector<XmlElement> messages;
  StreamReader reader([&messages](const XmlElement& message) { messages.push_back(message); },
                      [](const std::string& reason) {
                        ADD_FAILURE() << "the device wrote XML it cannot read back: " << reason;
                      });
  reader.Feed(m_Transport.written[client]);
  m_Transport.written[client].clear();
  return messages;
}

std::vector<std::string> IndiHarness::Summaries(ClientId client, bool withSettings) {
  std::vector<std::string> lines;
  for (const XmlElement& message : Received(client)) {
    const std::string* name = message.Attribute("name");
    if (!withSettings && name && FindSettingProperty(*name)) continue;
    lines.push_back(Summary(message));
  }
  return lines;
}

std::vector<std::string> IndiHarness::Frames() {
  std::vector<std::string> frames = port->Frames();
  port->ClearLog();
  return frames;
}

void IndiHarness::Connect(ClientId client) {
  Send(client, ConnectRequest());
  Advance(0ms);
  Frames();
}

std::string Summary(const XmlElement& message) {
  const auto attribute = [&message](const char* name) {
    const std::string* value = message.Attribute(name);
    return value ? *value : std::string();
  };
  if (message.name == "message") return "message " + attribute("message");
  if (message.name == "delProperty") return "delProperty " + attribute("name");
  std::string line = message.name + " " + attribute("name") + " " + attribute("state");
  const bool set = message.name.rfind("set", 0) == 0;
  for (const XmlElement& member : message.children) {
    const std::string* name = member.Attribute("name");
    line += " " + (name ? *name : std::string("?")) + "=" + member.text;
    // An update that moves a number's limits shows them; a definition's
    // are left out, as they rarely change.
    const std::string* minimum = member.Attribute("min");
    const std::string* maximum = member.Attribute("max");
    if (set && minimum && maximum) line += " (" + *minimum + " to " + *maximum + ")";
  }
  if (const std::string* text = message.Attribute("message")) line += " | " + *text;
  return line;
}

std::string ConnectRequest(const std::string& device) {
  return "<newSwitchVector device='" + device +
         "' name='CONNECTION'><oneSwitch name='CONNECT'>On</oneSwitch>"
         "<oneSwitch name='DISCONNECT'>Off</oneSwitch></newSwitchVector>\n";
}

std::string DisconnectRequest(const std::string& device) {
  return "<newSwitchVector device='" + device +
         "' name='CONNECTION'><oneSwitch name='CONNECT'>Off</oneSwitch><oneSwitch "
         "name='DISCONNECT'>On</oneSwitch></newSwitchVector>\n";
}

std::string NumberRequest(const std::string& property, const std::string& member,
                          const std::string& value, const std::string& device) {
  return "<newNumberVector device='" + device + "' name='" + property + "'>\n  <oneNumber name='" +
         member + "'>" + value + "</oneNumber>\n</newNumberVector>\n";
}

std::string SwitchRequest(const std::string& property, const std::string& member,
                          const std::string& device) {
  return "<newSwitchVector device='" + device + "' name='" + property + "'><oneSwitch name='" +
         member + "'>On</oneSwitch></newSwitchVector>\n";
}

std::string AbortRequest(const std::string& device) {
  return SwitchRequest("FOCUS_ABORT_MOTION", "ABORT", device);
}

}  // namespace kavrel::indi::testing
