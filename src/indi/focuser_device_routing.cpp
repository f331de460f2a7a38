// Who hears what: a client is sent the definitions it asked for (all of this
// device's properties, or some by name), then the updates and deletions of
// exactly those; a refusal answers its sender alone.
#include <string>

#include "indi/focuser_device.h"
#include "indi/xml_writer.h"

namespace kavrel::indi {

void FocuserDevice::GetProperties(ClientId client, const XmlElement& message) {
  // With no device named, every device answers; with no name, every property.
  const std::string* device = message.Attribute("device");
  if (device && *device != m_Options.name) return;
  const std::string* name = message.Attribute("name");
  ClientView& view = m_Clients[client];
  if (name) {
    view.asked.insert(*name);
  } else {
    view.everything = true;
  }
  const std::string now = Now();
  for (PropertyVector* property : Defined()) {
    if (name && *name != property->name) continue;
    m_Outbox.Send(client, ToXml(Definition(*property, m_Options.name, now)));
    view.defined.insert(property->name);
  }
}

PropertyVector* FocuserDevice::Find(const std::string& name) {
  for (PropertyVector* property : Defined()) {
    if (property->name == name) return property;
  }
  return nullptr;
}

std::vector<PropertyVector*> FocuserDevice::Defined() {
  std::vector<PropertyVector*> defined{&m_Link.connection,        &m_DriverInfo, &m_Link.devicePort,
                                       &m_Settings.configProcess, &m_Debug,      &m_PollingPeriod};
  for (PropertyVector& vector : m_Settings.vectors) defined.push_back(&vector);
  for (PropertyVector& vector : m_Link.definedByLink) defined.push_back(&vector);
  return defined;
}

void FocuserDevice::Define(const PropertyVector& property) {
  const std::string xml = ToXml(Definition(property, m_Options.name, Now()));
  for (auto& [client, view] : m_Clients) {
    if (!view.everything && view.asked.count(property.name) == 0) continue;
    m_Outbox.Send(client, xml);
    view.defined.insert(property.name);
  }
}

void FocuserDevice::Publish(const PropertyVector& property, const std::string& message) {
  SendWhereDefined(property.name, ToXml(Update(property, m_Options.name, Now(), message)));
}

void FocuserDevice::PublishLimits(const PropertyVector& property) {
  SendWhereDefined(property.name, ToXml(LimitsUpdate(property, m_Options.name, Now())));
}

void FocuserDevice::SendWhereDefined(const std::string& name, const std::string& xml) {
  for (const auto& [client, view] : m_Clients) {
    if (view.defined.count(name) > 0) m_Outbox.Send(client, xml);
  }
}

void FocuserDevice::Delete(const std::string& name) {
  const std::string xml = ToXml(Deletion(m_Options.name, name, Now()));
  for (auto& [client, view] : m_Clients) {
    if (view.defined.erase(name) > 0) m_Outbox.Send(client, xml);
  }
}

void FocuserDevice::Tell(const std::string& message) {
  const std::string xml = ToXml(Message(m_Options.name, Now(), message));
  for (const auto& [client, view] : m_Clients) {
    if (view.everything || !view.asked.empty()) m_Outbox.Send(client, xml);
  }
}

void FocuserDevice::Refuse(ClientId client, const PropertyVector& property,
                           const std::string& reason, bool keepState) {
  const auto view = m_Clients.find(client);
  if (view == m_Clients.end() || view->second.defined.count(property.name) == 0) {
    RefuseToClient(client, reason);
    return;
  }
  m_Log("client " + std::to_string(client) + ": refused: " + reason);
  PropertyVector shown = property;
  if (!keepState) shown.state = PropertyState::Alert;
  m_Outbox.Send(client, ToXml(Update(shown, m_Options.name, Now(), "Refused: " + reason)));
}

void FocuserDevice::RefuseToClient(ClientId client, const std::string& reason) {
  m_Log("client " + std::to_string(client) + ": ignored: " + reason);
  m_Outbox.Send(client, ToXml(Message(m_Options.name, Now(), "Ignored: " + reason)));
}

}  // namespace kavrel::indi
